/*
 * Turns laid-out text lines into glyph runs queued on a draw layer. text_build_draw_runs walks the
 * markup program with a RunBuilder, whose stacks hold the current style; text records become
 * pieces (a position and its glyph indices), while pictures go to the material routine at once.
 * Flushing makes one TextRun from the style of that moment through text_push_run and hands the
 * visible pieces to text_link_run, which links a block and, where wanted, a shadow node. Runs,
 * blocks and glyph arrays are draw records that the queue points at; pieces and entries are
 * scratch, gone on return.
 */
#include "ui/glyph_runs.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/arena.h"
#include "ui/font_record.h"
#include "ui/markup.h"
#include "ui/text_layout.h"
#include "ui/text_materials.h"

uint8_t g_text_draw_class = kRunNoPass;

void text_choose_passes(uint8_t* main_pass, uint8_t* shadow_pass, uint8_t* features, uint8_t row_kind,
                        const TextStyle& style, bool b, bool has_effect) {
  const bool shadow = style.flags & 2;
  uint8_t f = has_effect ? kRunEffect : 0;
  if (row_kind != kRowDistanceField) {
    *main_pass = b ? 9 : 0;
    *shadow_pass = shadow ? 0 : kRunNoPass;
    *features = uint8_t(f | (shadow ? kRunShadow : 0));
    return;
  }
  const bool outline = style.outline_width != 0.0f, halo = style.halo_width != 0.0f;
  if (outline) f |= kRunOutline;
  if (halo) f |= kRunHalo;
  if (shadow) f |= kRunShadow;
  static constexpr uint8_t kPlain[4] = {1, 3, 5, 4}, kEffect[4] = {10, 6, 7, 8};
  // Bit 0 is the outline and bit 1 the halo: with both, look is 3, giving pass 4, or 8 when b is
  // set.
  const uint32_t look = (outline ? 1 : 0) | (halo ? 2 : 0);
  *main_pass = b ? kEffect[look] : kPlain[look];
  *shadow_pass = shadow ? 2 : kRunNoPass;
  *features = f;
}

// Copies the style into a record, so the caller may go on changing its own. A font slot without
// glyph data is taken as kind 0 with zero scale. Returns null when no record can be had.
TextRun* text_push_run(uint32_t effect, uint16_t blend, const TextStyle& style, uint8_t font, float size, uint8_t row) {
  auto* run = static_cast<TextRun*>(gfx_alloc_draw_record(sizeof(TextRun), 8));
  if (!run) return nullptr;
  const FontSlot& slot = g_font_slots[font];
  const uint8_t kind = slot.glyph_data ? slot.rows[row].descriptor[kRowKind] : 0;
  *run = TextRun{};
  run->font = font;
  run->row = row;
  text_choose_passes(&run->main_pass, &run->shadow_pass, &run->features, kind, style, blend & 0x1000, effect != 0);
  run->style_flags = style.flags;
  // A style with neither bit 2 nor bit 3 gets one from the font slot: bit 3 if selection_flags has
  // bit 0, else bit 2.
  if (!(run->style_flags & 0x0C)) run->style_flags |= (slot.selection_flags & 1) ? 8 : 4;
  run->blend = blend;
  const float k = slot.glyph_data ? slot.rows[row].k : 0.0f;
  // Fixed point with 11 fraction bits: size 16 and k 0.5 give 16384. The horizontal scale starts
  // from this rounded value, so a style scale of 1.25 then gives 20480.
  run->vertical_scale = int32_t(std::nearbyint(size * 2048.0f * k));
  run->horizontal_scale = int32_t(std::nearbyint(float(run->vertical_scale) * style.scale));
  run->colour = style.colour;
  run->outline_width = style.outline_width;
  run->outline_colour = style.outline_colour;
  run->halo_width = style.halo_width;
  run->halo_colour = style.halo_colour;
  // A distance-field shadow without blur has no pass of its own: it is
  // drawn by the blurred pass with the least blur.
  run->shadow_blur = kind == kRowDistanceField ? std::max(style.shadow_blur, 1.0f / 256.0f) : style.shadow_blur;
  run->shadow_offset_x = style.shadow_offset_x;
  run->shadow_offset_y = style.shadow_offset_y;
  run->shadow_colour = style.shadow_colour;
  run->effect = effect;
  return run;
}

namespace {

void append_record(DrawLayer* layer, DrawRecord* record) {
  DrawRecordList& list = layer->lists[g_text_draw_class];
  record->next = nullptr;
  if (list.last) list.last->next = record;
  else list.first = record;
  list.last = record;
  ++list.count;
}

}  // namespace

// Queues a run's visible pieces as one block, preceded by a shadow node if the run has a shadow
// pass. The entries are copied, so the caller may reuse its array, but the run and each entry's
// glyph array are only pointed at and must last as long as the block. The shadow sorts one layer
// lower, so order must be at least 1.
GlyphBlock* text_link_run(const AnchoredRect& clip, DrawLayer* layer, uint8_t order, const GlyphEntry* entries,
                          uint32_t entry_count, const TextRun* run) {
  if (!layer || !run || g_text_draw_class >= kDrawClassCapacity || entry_count == 0 || entry_count > 0x7FFF)
    return nullptr;
  auto* block = static_cast<GlyphBlock*>(gfx_alloc_draw_record(
      uint32_t(sizeof(GlyphBlock) + sizeof(GlyphEntry) * entry_count), 8));
  if (!block) return nullptr;
  std::memset(&block->header, 0, sizeof(block->header));
  block->header.flags = GFX_RECORD_VB;
  block->header.order = order;
  block->entry_count = uint16_t(entry_count);
  block->blend = run->blend;
  block->run = run;
  ui_rect_to_subpixel(clip, block->clip);
  std::memcpy(block->entries(), entries, sizeof(GlyphEntry) * entry_count);
  if (run->shadow_pass != kRunNoPass) {
    auto* shadow = static_cast<GlyphShadowNode*>(gfx_alloc_draw_record(sizeof(GlyphShadowNode), 8));
    if (shadow) {
      std::memset(&shadow->header, 0, sizeof(shadow->header));
      shadow->header.flags = GFX_RECORD_VB;
      shadow->header.order = uint8_t(order - 1);
      // Bit 15 tells the two node kinds apart, which is why counts stop at 0x7FFF: 3 entries are
      // stored as 0x8003 here and as 3 in the block.
      shadow->entry_count = uint16_t(entry_count | 0x8000);
      shadow->blend = 0x91;
      shadow->block = block;
      append_record(layer, &shadow->header);
    }
  }
  append_record(layer, &block->header);
  return block;
}

namespace {

struct RunColour3 {
  float c[3];
};
RunColour3 combine3(const RunColour3& a, const RunColour3& b, uint8_t form) {
  RunColour3 r;
  for (int i = 0; i < 3; ++i) r.c[i] = markup_combine(a.c[i], b.c[i], form);
  return r;
}
struct RunFloat2 {
  float v[2];
};
RunFloat2 combine2(const RunFloat2& a, const RunFloat2& b, uint8_t form) {
  return RunFloat2{{markup_combine(a.v[0], b.v[0], form), markup_combine(a.v[1], b.v[1], form)}};
}
struct RunFloat4 {
  float v[4];
};
RunFloat4 combine4(const RunFloat4& a, const RunFloat4& b, uint8_t form) {
  RunFloat4 out;
  for (int i = 0; i < 4; ++i) out.v[i] = markup_combine(a.v[i], b.v[i], form);
  return out;
}
// Combiner for values that arithmetic makes no sense for, such as slots, switches and routines:
// the new value wins whatever the form.
template <typename T>
T take(const T&, const T& v, uint8_t) {
  return v;
}
float rf32(const uint8_t* r, uint32_t at) {
  float f;
  std::memcpy(&f, r + at, 4);
  return f;
}
uint8_t to_byte(float v) { return uint8_t(std::clamp(v * 255.0f, 0.0f, 255.0f)); }
uint32_t set_rgb(uint32_t word, const RunColour3& c) {
  return (word & 0xFF000000u) | uint32_t(to_byte(c.c[0])) | uint32_t(to_byte(c.c[1])) << 8 |
         uint32_t(to_byte(c.c[2])) << 16;
}
RunColour3 rgb_of(uint32_t w) { return RunColour3{{float(w & 255) / 255.0f, float((w >> 8) & 255) / 255.0f, float((w >> 16) & 255) / 255.0f}}; }

// Widest outline. Outline and halo share a budget of 0.5, so at this width 0.0625 is left for a
// halo.
constexpr float kOutlineMax = 0.4375f;

// A stretch of glyphs waiting for its run. The glyph array is already in draw-record memory
// because the queued entry will keep this pointer.
struct Piece {
  float x, y;
  uint32_t count;
  uint16_t* glyphs;
};

// The walker's stacks and the pieces waiting for their run.
struct RunBuilder {
  const TextParams& params;
  TextStyle style;
  MarkupStack<uint8_t> font, pixel_units, bloom, punch, shadow;
  MarkupStack<float> size, spacex, outline, halo, shadow_blur, alpha[4];
  MarkupStack<RunFloat2> shadow_offset;
  // Indexed like alpha: 0 text, 1 shadow, 2 outline, 3 halo, the same order as colour_word() and
  // the tag numbers.
  MarkupStack<RunColour3> colour[4];
  MarkupStack<uint16_t> blend;
  // Pictures: the image block's stacks and the material routine.
  MarkupStack<uint8_t> measure;
  MarkupStack<float> factors[4], rotate;
  MarkupStack<RunFloat2> image_scale, image_offset;
  MarkupStack<RunFloat4> image_uv;
  MarkupStack<TextMaterialFn> material;
  TextRowMetrics m;
  Piece* pieces;
  uint32_t piece_count = 0, piece_capacity;

  // Puts the caller's values in slot 0 of the stacks as the base the tags build on. select() comes
  // last because it reads the font, size, pixel units and spacing.
  RunBuilder(const TextParams& p, Piece* storage, uint32_t capacity)
      : params(p), style(p.style), pieces(storage), piece_capacity(capacity) {
    font.slots[0] = p.font;
    const float h = float(g_ui_screen.height ? g_ui_screen.height : 720);
    pixel_units.slots[0] = (ui_anchor_valid(p.size.start) & kAnchorPixels) ? 1 : 0;
    // In pixel units the length is scaled by height over 720: at height 1080 a span of 24 gives
    // 36.
    size.slots[0] = ui_span_length(p.size) / (pixel_units.slots[0] ? 720.0f / h : 1.0f);
    spacex.slots[0] = p.style.scale;
    const uint32_t words[4] = {p.style.colour, p.style.shadow_colour, p.style.outline_colour, p.style.halo_colour};
    for (int i = 0; i < 4; ++i) {
      colour[i].slots[0] = rgb_of(words[i]);
      alpha[i].slots[0] = float(words[i] >> 24) / 255.0f;
    }
    blend.slots[0] = p.blend & 0x3FF;
    bloom.slots[0] = (p.blend >> 10) & 1;
    punch.slots[0] = (p.blend >> 11) & 1;
    shadow.slots[0] = (p.style.flags >> 1) & 1;
    outline.slots[0] = p.style.outline_width / kOutlineMax;
    const float room = 0.5f - p.style.outline_width;
    // A fraction of what the outline leaves: outline 0.25 and halo 0.125 give 0.5. With no room
    // the guard avoids dividing by zero.
    halo.slots[0] = room > 0.0f ? p.style.halo_width / room : 0.0f;
    shadow_blur.slots[0] = p.style.shadow_blur;
    shadow_offset.slots[0] = RunFloat2{{p.style.shadow_offset_x, p.style.shadow_offset_y}};
    measure.slots[0] = p.image_measure;
    for (int i = 0; i < 4; ++i) factors[i].slots[0] = p.image_factors[i];
    rotate.slots[0] = p.image_rotate;
    image_scale.slots[0] = RunFloat2{{p.image_scale[0], p.image_scale[1]}};
    image_offset.slots[0] = RunFloat2{{p.image_offset[0], p.image_offset[1]}};
    image_uv.slots[0] = RunFloat4{{p.image_uv[0], p.image_uv[1], p.image_uv[2], p.image_uv[3]}};
    material.slots[0] = text_default_material;
    select();
  }
  TextImageBlock image_block() const {
    TextImageBlock blk = {};
    blk.measure = measure.current();
    for (int i = 0; i < 4; ++i) blk.factors[i] = factors[i].current();
    for (int i = 0; i < 2; ++i) {
      blk.scale[i] = image_scale.current().v[i];
      blk.offset[i] = image_offset.current().v[i];
    }
    for (int i = 0; i < 4; ++i) blk.uv[i] = image_uv.current().v[i];
    blk.rotate = rotate.current();
    return blk;
  }
  // Has to follow every change of font, size or pixel units; until then m describes the old
  // choice.
  void select() {
    text_select_row_metrics(&m, font.current(), size.current(), pixel_units.current(), params, spacex.current());
  }
  uint16_t blend_word() const {
    // Joins the parts the constructor split: bits 0 to 9 the blend, bit 10 bloom, bit 11 punch.
    // Bit 12 has no stack and passes through from the params, so blend 0x10 with bloom and that
    // bit gives 0x1410.
    return uint16_t((blend.current() & 0x3FF) | bloom.current() << 10 | punch.current() << 11 | (params.blend & 0x1000));
  }
  uint32_t* colour_word(int i) {
    uint32_t* words[4] = {&style.colour, &style.shadow_colour, &style.outline_colour, &style.halo_colour};
    return words[i];
  }
  // Both widths are redone together because the halo's room depends on the outline: fractions 0.5
  // and 1 give 0.21875 and 0.28125.
  void apply_widths() {
    style.outline_width = std::clamp(kOutlineMax * outline.current(), 0.0f, kOutlineMax);
    const float room = 0.5f - style.outline_width;
    style.halo_width = std::clamp(room * halo.current(), 0.0f, room);
  }
};

}  // namespace

// Each line replays the records from its start offset to its end offset, with the style carried
// over from the line before, so lines must come in program order. line_top moves down by each
// line's ascent, descent and gap.
void text_build_draw_runs(DrawLayer* layer, uint8_t order, const TextLine* lines, uint32_t line_count,
                          float text_height, const uint8_t* program, uint32_t program_size, const char* text,
                          const AnchoredRect& layout, const AnchoredRect& clip, const TextParams& params,
                          uint32_t effect) {
  if (!program || !lines) return;
  const ArenaMark mark = arena_mark();
  uint8_t* scratch = arena_scratch_mark();
  const uint32_t capacity = program_size / 8 + 2;
  RunBuilder b(params, arena_scratch_array<Piece>(capacity), capacity);
  GlyphEntry* entries = arena_scratch_array<GlyphEntry>(capacity);

  float left, top, right, bottom, clip_left, clip_top, clip_right, clip_bottom;
  ui_convert_rect(0, &left, &top, &right, &bottom, layout.left, layout.top, layout.anchor0, layout.right,
                  layout.bottom, layout.anchor1, 0);
  // Only the top and bottom of the clip are used here, to drop whole lines; the sides are left to
  // the block's clip rectangle.
  ui_convert_rect(0, &clip_left, &clip_top, &clip_right, &clip_bottom, clip.left, clip.top, clip.anchor0, clip.right,
                  clip.bottom, clip.anchor1, 0);
  (void)clip_left;
  (void)clip_right;
  // Zero would divide by zero in the tab-stop step below.
  const uint32_t tab_width = params.tab_width ? params.tab_width : 1;

  // Queues the waiting pieces as one run in the builder's present state, so it has to be called
  // before a tag changes what they should look like. Without glyph data run stays null and the
  // pieces are discarded.
  auto flush = [&]() {
    if (!b.piece_count) return;
    const uint8_t font = b.font.current();
    const TextRun* run = g_font_slots[font].glyph_data
                             ? text_push_run(effect, b.blend_word(), b.style, font, b.m.size, uint8_t(b.m.row))
                             : nullptr;
    // A baseline must keep its line inside the layout, give or take half a unit, but need only
    // touch the clip. With a layout from 100 to 160, size 20, descent 5 and a much larger clip,
    // baselines from 119.5 to 155.5 stay.
    const float lo = std::max(top + b.m.size - 0.5f, clip_top - 0.5f - b.m.descent);
    const float hi = std::min(clip_bottom + 0.5f + b.m.size, bottom + 0.5f - b.m.descent);
    uint32_t kept = 0;
    for (uint32_t i = 0; run && i < b.piece_count; ++i) {
      const Piece& p = b.pieces[i];
      if (p.y < lo || p.y > hi || !p.count) continue;
      int32_t sx, sy;
      ui_anchor_point_to_subpixel(0, &sx, &sy, p.x, p.y);
      if (sx < -32768 || sx > 32767 || sy < -32768 || sy > 32767) continue;  // off any screen: dropped, not wrapped
      entries[kept++] = GlyphEntry{int16_t(sx), int16_t(sy), uint16_t(p.count), p.glyphs};
    }
    if (kept) text_link_run(clip, layer, order, entries, kept, run);
    b.piece_count = 0;
  };

  float clip_ndc[4];
  ui_rect_to_ndc(clip, clip_ndc);
  // A picture through the current material routine (none: nothing drawn).
  auto draw_picture = [&](const TextImageBlock& blk, int32_t texture, float w, float h, bool shadow_allowed, float x,
                          float y) {
    const TextMaterialFn fn = b.material.current();
    if (!fn) return;
    TextMaterialState state = {layer, order, {clip_ndc[0], clip_ndc[1], clip_ndc[2], clip_ndc[3]},
                               b.style.colour, b.style.shadow_colour,
                               {b.style.shadow_offset_x, b.style.shadow_offset_y},
                               shadow_allowed && (b.style.flags & 2), w, h, effect};
    fn(state, blk, b.blend_word(), texture, x, y);
  };

  // Vertical alignment of the whole text.
  float line_top = top;
  // Bits 2 and 3: 1 is bottom, 2 is middle, the rest top. Between 100 and 200 a text 40 high
  // starts at 160, 130 or 100.
  switch ((params.placement >> 2) & 3) {
    case 1: line_top = bottom - text_height; break;
    case 2: line_top = top + (bottom - top - text_height) * 0.5f; break;
    default: break;
  }

  uint32_t at = 0;
  for (uint32_t li = 0; li < line_count; ++li) {
    const TextLine& line = lines[li];
    const float baseline = line_top + line.ascent;
    float pen;
    // Bits 0 and 1: 1 is right, 2 is centre, the rest left. With right 300, visible width 120 and
    // lead 8 the pen starts at 172.
    switch (params.placement & 3) {
      case 1: pen = right - line.visible_width - line.lead; break;
      case 2: pen = (left + right) * 0.5f - line.visible_width * 0.5f - line.lead; break;
      default: pen = left; break;
    }
    const float line_x = pen;
    // Records before the line (tags between lines) still change the state.
    for (at = std::min(at, line.start_offset); at + 4 <= program_size;) {
      const uint8_t* r = program + at;
      const uint32_t step = markup_record_size(r);
      // An unsized or cut-off record ends the walk; the offset does not move past it, so later
      // lines stop there too.
      if (step == 0 || at + step > program_size) break;
      if (at >= line.end_offset) break;
      const uint8_t op = r[0], form = r[1];
      // A drawing tag closes the pending run; text runs themselves join it.
      if (op != kMarkupTextRun && g_markup_op_info[op & 63].flags != 255 && (g_markup_op_info[op & 63].flags & kOpDraws))
        flush();
      // Records ahead of the line change state but draw nothing and leave the pen alone.
      const bool in_line = at >= line.start_offset;
      switch (op) {
        case kMarkupTextRun: {
          if (!in_line || !b.m.slot) break;
          const uint32_t length = font_u16(r + 2), start = font_u32(r + 4);
          // The character limits apply only to a line's first and last record; end_char 0 means up
          // to the end. A run of 30 characters broken after 12 is visited twice, as 0 to 12 and
          // then 12 to 30, which is why the loop steps back to the line's start offset.
          const uint32_t from = at == line.start_offset ? line.start_char : 0;
          const uint32_t to = (line.end_char && at + 8 == line.end_offset) ? std::min<uint32_t>(line.end_char, length) : length;
          if (from >= to || b.piece_count >= b.piece_capacity) break;
          const FontSlot& slot = *b.m.slot;
          const uint8_t* h = slot.glyph_data;
          const uint32_t first = font_u16(h + kFontFirstChar), chars = font_u16(h + kFontCharCount);
          const uint8_t* map = h + kFontRowRefs + 4 * h[kFontRowCount];
          const uint16_t space = (' ' >= first && ' ' - first < chars) ? font_u16(map + 2 * (' ' - first)) : kFontNoGlyph;
          const bool fixed = h[kFontFlags] & 1;
          const uint8_t* d = slot.rows[b.m.row].descriptor;
          auto advance_of = [&](uint16_t g) {
            const uint8_t* gr = text_glyph_record(slot, b.m.row, g);
            if (!gr) return 0.0f;
            // The fixed advance is in whole pixels and the glyph's in sixteenths, hence the
            // factor: 9 becomes 144.
            return b.m.length(fixed ? 16.0f * font_u16(d + kRowFixedAdvance) : float(font_u16(gr + kGlyphAdvance)));
          };
          // Sized for the worst case, every character a tab: 10 characters at tab width 4 take 41
          // entries.
          auto* glyphs = static_cast<uint16_t*>(gfx_alloc_draw_record(2 * ((to - from) * std::max(tab_width, 1u) + 1), 2));
          if (!glyphs) break;
          Piece& piece = b.pieces[b.piece_count];
          piece = Piece{pen, baseline, 0, glyphs};
          // No kerning pair yet; each text record starts afresh, so pairs do not reach across
          // records.
          int32_t previous = -1;
          for (uint32_t i = from; i < to; ++i) {
            const uint8_t c = uint8_t(text[start + i]);
            if (c == '\t') {
              if (space == kFontNoGlyph) continue;
              const float adv = advance_of(space);
              uint32_t n = tab_width;
              // Fixed fonts go to the next stop, counted from line_x: at width 4 and column 6, n
              // is 2, and on a stop a full 4. Others take tab_width spaces.
              if (fixed && adv > 0.0f)
                n = tab_width - uint32_t(std::max(0.0f, std::nearbyint((pen - line_x) / adv))) % tab_width;
              for (uint32_t t = 0; t < n; ++t) glyphs[piece.count++] = space;
              pen += float(n) * adv;
              previous = space;
              continue;
            }
            if (c < first || c - first >= chars) continue;
            const uint16_t g = font_u16(map + 2 * (c - first));
            // A character without a glyph takes no room and leaves previous alone, so its
            // neighbours are kerned together.
            if (g == kFontNoGlyph || !text_glyph_record(slot, b.m.row, g)) continue;
            if (previous >= 0) pen += b.m.length(text_glyph_kerning(slot, b.m.row, uint32_t(previous), g));
            if (piece.count == 0) piece.x = pen;
            glyphs[piece.count++] = g;
            pen += advance_of(g);
            previous = g;
          }
          if (piece.count) ++b.piece_count;
          break;
        }
        case kTagFont: {
          // An out-of-range slot or unknown key falls back to the current font, which is then
          // applied as if it had been asked for.
          uint8_t slot = b.font.current();
          if (form == kFormSet) {
            const uint32_t value = font_u32(r + 4);
            if (font_u16(r + 2)) {
              if (value < kFontSlots) slot = uint8_t(value);
            } else {
              const int32_t found = text_find_font_by_key(0, value);
              if (found >= 0) slot = uint8_t(found);
            }
          }
          markup_apply(&b.font, form, slot, take<uint8_t>);
          b.select();
          break;
        }
        case kTagSize:
          markup_apply(&b.size, form, rf32(r, 4), markup_combine);
          b.select();
          break;
        // A bare tag means on, so it is applied as a set of 1; only the set form reads its value
        // from byte 2. The shadow, bloom and punch tags work alike.
        case 34:  // pixel_units
          markup_apply(&b.pixel_units, form == kFormPlain ? uint8_t(kFormSet) : form, uint8_t(form == kFormSet ? r[2] != 0 : 1),
                       take<uint8_t>);
          b.select();
          break;
        case 48:  // spacex
          markup_apply(&b.spacex, form, rf32(r, 4), markup_combine);
          // The pen moves by m and the run is drawn with style.scale, so both must change together
          // or glyphs and spacing drift apart.
          text_update_row_metrics(&b.m, b.spacex.current());
          b.style.scale = b.spacex.current();
          break;
        case kTagNbsp:
          if (in_line && b.m.slot) {
            const uint8_t* h = b.m.slot->glyph_data;
            const uint32_t first = font_u16(h + kFontFirstChar);
            if (' ' >= first && ' ' - first < font_u16(h + kFontCharCount)) {
              const uint16_t g = font_u16(h + kFontRowRefs + 4 * h[kFontRowCount] + 2 * (' ' - first));
              if (const uint8_t* gr = text_glyph_record(*b.m.slot, b.m.row, g))
                pen += b.m.length(float(font_u16(gr + kGlyphAdvance)));
            }
          }
          break;
        case kTagImage: {
          if (!in_line) break;
          const TextImageBlock blk = b.image_block();
          const uint64_t value = font_u32(r + 8) | uint64_t(font_u32(r + 12)) << 32;
          const int32_t texture = text_find_image_texture(value, r[2] != 0);
          if (texture < 0) {
            pen += blk.factors[0] * b.m.size;  // missing: the space of the text size, nothing drawn
            break;
          }
          float w, h;
          text_measure_image(&w, &h, texture, blk.measure, b.m.size, g_ui_screen.units_per_pixel_y);
          draw_picture(blk, texture, w, h, !(params.options & 4), pen, baseline);
          pen += blk.factors[0] * w;
          break;
        }
        case kTagIcon: {
          // Icons carry their own block, so the stacks set by image tags do not apply; unlike an
          // image, a missing one takes no room.
          if (!in_line) break;
          const TextIconData* icon = text_find_icon(font_u32(r + 4), font_u16(r + 2) != 0);
          if (!icon) break;
          float w, h;
          text_measure_image(&w, &h, icon->texture, icon->block.measure, b.m.size, g_ui_screen.units_per_pixel_y);
          draw_picture(icon->block, icon->texture, w, h, !(params.options & 8), pen, baseline);
          pen += icon->block.factors[0] * w;
          break;
        }
        case kTagMaterial: {
          // An unknown material is applied as null, which draws nothing, rather than keeping the
          // old one. A bare tag counts as a reset.
          TextMaterialFn fn = b.material.current();
          if (form == kFormSet && !text_find_material(font_u32(r + 4), &fn, font_u16(r + 2) != 0)) fn = nullptr;
          markup_apply(&b.material, form == kFormPlain ? uint8_t(kFormReset) : form, fn, take<TextMaterialFn>);
          break;
        }
        case kTagImageMeasure:
          markup_apply(&b.measure, form, uint8_t(font_u16(r + 2)), take<uint8_t>);
          break;
        case 18: case 19: case 20: case 21:  // image_advance, _ascent, _descent, _linepad
          if (form == kFormPlain) b.factors[op - 18].top = 0;
          else markup_apply(&b.factors[op - 18], form, rf32(r, 4), markup_combine);
          break;
        case kTagImageScale:
          markup_apply(&b.image_scale, form, RunFloat2{{rf32(r, 4), rf32(r, 8)}}, combine2);
          break;
        case 24:  // image_offset
          markup_apply(&b.image_offset, form, RunFloat2{{rf32(r, 4), rf32(r, 8)}}, combine2);
          break;
        case kTagImageUv:
          markup_apply(&b.image_uv, form, RunFloat4{{rf32(r, 4), rf32(r, 8), rf32(r, 12), rf32(r, 16)}}, combine4);
          break;
        case kTagImageRotate:
          markup_apply(&b.rotate, form, rf32(r, 4) * 0.017453292f, markup_combine);
          break;
        case 55: case 56: case 57: case 58: {  // color, shadow_color, outline_color, halo_color
          const int i = op - 55;
          // The stack keeps floats, so combining does not build up byte rounding; a current value
          // of (1, 0.5, 0) lands in the word as 0x007FFF under the kept alpha.
          markup_apply(&b.colour[i], form, RunColour3{{rf32(r, 4), rf32(r, 8), rf32(r, 12)}}, combine3);
          *b.colour_word(i) = set_rgb(*b.colour_word(i), b.colour[i].current());
          break;
        }
        case 59: case 60: case 61: case 62: {  // alpha, shadow_alpha, outline_alpha, halo_alpha
          const int i = op - 59;
          markup_apply(&b.alpha[i], form, rf32(r, 4), markup_combine);
          *b.colour_word(i) = (*b.colour_word(i) & 0x00FFFFFFu) | uint32_t(to_byte(b.alpha[i].current())) << 24;
          break;
        }
        case kTagOutline:
          // The bare form writes a quarter of the maximum, 0.109375, straight to the style and
          // leaves the stack untouched.
          if (form == kFormPlain) b.style.outline_width = std::clamp(kOutlineMax * 0.25f, 0.0f, kOutlineMax);
          else {
            markup_apply(&b.outline, form, rf32(r, 4), markup_combine);
            b.apply_widths();
          }
          break;
        case kTagHalo:
          if (form == kFormPlain) b.style.halo_width = 0.5f - b.style.outline_width;
          else {
            markup_apply(&b.halo, form, rf32(r, 4), markup_combine);
            b.apply_widths();
          }
          break;
        case 40:  // shadow
          markup_apply(&b.shadow, form == kFormPlain ? uint8_t(kFormSet) : form, uint8_t(form == kFormSet ? r[2] != 0 : 1),
                       take<uint8_t>);
          b.style.flags = uint8_t((b.style.flags & ~2) | b.shadow.current() << 1);
          break;
        case 41:  // shadow_blur
          markup_apply(&b.shadow_blur, form, rf32(r, 4), markup_combine);
          b.style.shadow_blur = b.shadow_blur.current();
          break;
        case 42:  // shadow_offset
          markup_apply(&b.shadow_offset, form, RunFloat2{{rf32(r, 4), rf32(r, 8)}}, combine2);
          b.style.shadow_offset_x = b.shadow_offset.current().v[0];
          b.style.shadow_offset_y = b.shadow_offset.current().v[1];
          break;
        case kTagBlend:
          markup_apply(&b.blend, form, uint16_t(font_u16(r + 2) & 0x3FF), take<uint16_t>);
          break;
        case 15:  // bloom
          markup_apply(&b.bloom, form == kFormPlain ? uint8_t(kFormSet) : form, uint8_t(form == kFormSet ? r[2] != 0 : 1), take<uint8_t>);
          break;
        case 16:  // punch
          markup_apply(&b.punch, form == kFormPlain ? uint8_t(kFormSet) : form, uint8_t(form == kFormSet ? r[2] != 0 : 1), take<uint8_t>);
          break;
        default:
          break;
      }
      at += step;
    }
    // Pieces wait past the line's end, so that a stretch of one style is one
    // run with one entry per line.
    line_top = baseline + line.descent + line.gap;
  }
  // The last pieces may have no drawing tag after them. This must come before the restores, as the
  // pieces and entries lie in scratch memory.
  flush();
  arena_scratch_restore(scratch);
  arena_restore(mark);
}
