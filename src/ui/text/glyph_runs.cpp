/*
 * Turns laid-out lines and their markup program into draw records on a layer. text_build_draw_runs
 * sets the pen for each line and plays the records of the program in order; text records add
 * pieces, and other tags change the style state or draw pictures. Pieces collect across lines
 * until a drawing tag or the end of the text flushes them as one TextRun and a GlyphBlock. Tag
 * state lives in the stacks of RunBuilder and carries over from line to line. g_text_draw_class
 * picks the layer list and must be set to a valid class first. Runs, blocks and glyph arrays live
 * in draw memory, while pieces and entries are scratch that ends with the call.
 */
#include "ui/text/glyph_runs.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/memory/arena.h"
#include "ui/text/font_record.h"
#include "ui/text/markup.h"
#include "ui/text/layout.h"
#include "ui/text/materials.h"

// Index of the layer list append_record adds to. text_link_run links nothing while it is
// kDrawClassCapacity or more.
uint8_t g_text_draw_class = kRunNoPass;

// Picks the passes and feature bits from the row's kind and the style. effect_shaders chooses
// between the two sets of passes, while has_effect merely sets a feature bit, so the two can
// differ.
void text_choose_passes(uint8_t* main_pass, uint8_t* shadow_pass, uint8_t* features, uint8_t row_kind,
                        const TextStyle& style, bool effect_shaders, bool has_effect) {
  const bool shadow = style.flags & kStyleShadow;
  uint8_t f = has_effect ? kRunEffect : 0;
  // Rows that are not distance fields have no outline or halo: those widths are ignored, and the
  // shadow uses the plain bitmap pass even with effect shaders.
  if (row_kind != kRowDistanceField) {
    *main_pass = effect_shaders ? kPassBitmapEffect : kPassBitmap;
    *shadow_pass = shadow ? uint8_t(kPassBitmap) : uint8_t(kRunNoPass);
    *features = uint8_t(f | (shadow ? kRunShadow : 0));
    return;
  }
  const bool outline = style.outline_width != 0.0f, halo = style.halo_width != 0.0f;
  if (outline) f |= kRunOutline;
  if (halo) f |= kRunHalo;
  if (shadow) f |= kRunShadow;
  // By look: plain, outline, halo, outline and halo.
  static constexpr uint8_t kPlain[4] = {kPassField, kPassFieldOutline, kPassFieldHalo, kPassFieldOutlineHalo};
  static constexpr uint8_t kEffect[4] = {kPassFieldEffect, kPassEffectOutline, kPassEffectHalo,
                                         kPassEffectOutlineHalo};
  // Outline adds 1 and halo adds 2, matching the order of both tables: a halo alone is index 2,
  // kPassFieldHalo.
  const uint32_t look = (outline ? 1 : 0) | (halo ? 2 : 0);
  *main_pass = effect_shaders ? kEffect[look] : kPlain[look];
  *shadow_pass = shadow ? uint8_t(kPassFieldShadow) : uint8_t(kRunNoPass);
  *features = f;
}

// Builds the record that a block and its shadow share, or returns null when draw memory runs out.
// The row must be one the font has, as text_select_row_metrics chose it for the caller.
TextRun* text_push_run(uint32_t effect, uint16_t blend, const TextStyle& style, uint8_t font, float size, uint8_t row) {
  auto* run = static_cast<TextRun*>(gfx_alloc_draw_record(sizeof(TextRun), 8));
  if (!run) return nullptr;
  const FontSlot& slot = g_font_slots[font];
  // A free slot has no descriptor to read; it gets kind 0 here and scales of 0 below.
  const uint8_t kind = slot.glyph_data ? slot.rows[row].descriptor[kRowKind] : 0;
  *run = TextRun{};
  run->font = font;
  run->row = row;
  text_choose_passes(&run->main_pass, &run->shadow_pass, &run->features, kind, style, blend & kTextBlendEffects, effect != 0);
  run->style_flags = style.flags;
  // A style without a row bit takes the font's own choice, so the run leaves here with at least
  // one of the two set.
  if (!(run->style_flags & kStyleRowBits))
    run->style_flags |= (slot.selection_flags & kSlotScaledRows) ? kStyleScaledRows : kStyleNativeRows;
  run->blend = blend;
  const float k = slot.glyph_data ? slot.rows[row].k : 0.0f;
  // The scale is in 1/2048 steps of the row's own size. On a 720-high screen a row of ascent 40
  // has k = 1/40, so size 20 gives 20 * 2048 / 40 = 1024, half size.
  run->vertical_scale = int32_t(std::nearbyint(size * 2048.0f * k));
  // Starting from the rounded vertical scale makes the two exactly equal when style.scale is 1.
  // With 1024 and a scale of 1.5 it is 1536.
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
  run->parameters = nullptr;
  return run;
}

namespace {

void append_record(DrawLayer* layer, DrawRecord* record) {
  DrawRecordList& list = layer->lists[g_text_draw_class];
  // The record becomes the tail, so its link has to be null before the list reaches it.
  record->next = nullptr;
  if (list.last) list.last->next = record;
  else list.first = record;
  list.last = record;
  ++list.count;
}

}  // namespace

GlyphBlock* text_link_run(const AnchoredRect& clip, DrawLayer* layer, uint8_t order, const GlyphEntry* entries,
                          uint32_t entry_count, const TextRun* run) {
  // The count must stay below kGlyphShadowMark because the shadow node stores that mark in the
  // same 16-bit word as the count.
  if (!layer || !run || g_text_draw_class >= kDrawClassCapacity || entry_count == 0 || entry_count >= kGlyphShadowMark)
    return nullptr;
  // The block and its entries are one allocation, with room for the entries added to the block's
  // size.
  auto* block = static_cast<GlyphBlock*>(gfx_alloc_draw_record(
      uint32_t(sizeof(GlyphBlock) + sizeof(GlyphEntry) * entry_count), 8));
  if (!block) return nullptr;
  std::memset(&block->header, 0, sizeof(block->header));
  block->header.flags = GFX_RECORD_VB;
  block->header.order = order;
  block->entry_count = uint16_t(entry_count);
  block->blend = run->blend;
  block->run = run;
  block->turn = GlyphTurn{};
  ui_rect_to_subpixel(clip, block->clip);
  // The entries are copied, so the caller may reuse its array. The glyph arrays they point to are
  // not copied and must live as long as the block.
  std::memcpy(block->entries(), entries, sizeof(GlyphEntry) * entry_count);
  // The shadow is appended before the block and has an order one lower, so that it comes first
  // under the glyphs. If its allocation fails, the text is still linked without a shadow.
  if (run->shadow_pass != kRunNoPass) {
    auto* shadow = static_cast<GlyphShadowNode*>(gfx_alloc_draw_record(sizeof(GlyphShadowNode), 8));
    if (shadow) {
      std::memset(&shadow->header, 0, sizeof(shadow->header));
      shadow->header.flags = GFX_RECORD_VB;
      shadow->header.order = uint8_t(order - 1);
      shadow->entry_count = uint16_t(entry_count | kGlyphShadowMark);
      shadow->blend = kGlyphShadowBlend;
      // The node points at the block instead of copying it, so a turn set on the block later is
      // reachable from the shadow too.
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
// Applies the form to each channel by itself, so a relative colour tag changes red, green and blue
// independently.
RunColour3 combine3(const RunColour3& first, const RunColour3& second, uint8_t form) {
  RunColour3 r;
  for (int i = 0; i < 3; ++i) r.c[i] = markup_combine(first.c[i], second.c[i], form);
  return r;
}
struct RunFloat2 {
  float v[2];
};
RunFloat2 combine2(const RunFloat2& first, const RunFloat2& second, uint8_t form) {
  return RunFloat2{{markup_combine(first.v[0], second.v[0], form), markup_combine(first.v[1], second.v[1], form)}};
}
struct RunFloat4 {
  float v[4];
};
RunFloat4 combine4(const RunFloat4& first, const RunFloat4& second, uint8_t form) {
  RunFloat4 out;
  for (int i = 0; i < 4; ++i) out.v[i] = markup_combine(first.v[i], second.v[i], form);
  return out;
}
// Clamps because combined values can leave 0 to 1, and then cuts off the fraction: 0.5 gives 127.
uint8_t to_byte(float value) { return uint8_t(std::clamp(value * 255.0f, 0.0f, 255.0f)); }
uint32_t set_rgb(uint32_t word, const RunColour3& colour) {
  // The alpha byte is kept because alpha tags have stacks of their own.
  return (word & 0xFF000000u) | uint32_t(to_byte(colour.c[0])) | uint32_t(to_byte(colour.c[1])) << 8 |
         uint32_t(to_byte(colour.c[2])) << 16;
}
// The argument is a colour word with red in the low byte: 0xC8804020 gives 32/255, 64/255 and
// 128/255, and its alpha is ignored.
RunColour3 rgb_of(uint32_t width) { return RunColour3{{float(width & 255) / 255.0f, float((width >> 8) & 255) / 255.0f, float((width >> 16) & 255) / 255.0f}}; }

// The widest outline leaves 0.5 - 0.4375 = 0.0625 for a halo.
constexpr float kOutlineMax = 0.4375f;

struct Piece {
  // Pen position and baseline of the first glyph, in the same units as the box. Positions of later
  // glyphs are not stored.
  float x, y;
  uint32_t count;
  // Points into draw memory, since the linked block goes on using the array after the scratch
  // pieces are gone.
  uint16_t* glyphs;
};

// The walker's stacks and the pieces waiting for their run.
struct RunBuilder {
  const TextParams& params;
  // The style the next run will get. Tag handlers write the top of their stack into it, so a flush
  // needs no look at the stacks for colours and widths.
  TextStyle style;
  MarkupStack<uint8_t> font, pixel_units, bloom, punch, shadow;
  MarkupStack<float> size, spacex, outline, halo, shadow_blur, alpha[4];
  MarkupStack<RunFloat2> shadow_offset;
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

  // Slot 0 of each stack takes its value from the parameters and is what applies while no tag is
  // open.
  RunBuilder(const TextParams& text_params, Piece* storage, uint32_t capacity)
      : params(text_params), style(text_params.style), pieces(storage), piece_capacity(capacity) {
    font.slots[0] = text_params.font;
    const float h = float(g_ui_screen.height ? g_ui_screen.height : 720);
    pixel_units.slots[0] = (ui_anchor_valid(text_params.size.start) & kAnchorPixels) ? 1 : 0;
    // The span length is in units of a 720-high screen. For a size given in pixels it is turned
    // back: 20 units at height 1080 become 20 / (720 / 1080) = 30 pixels.
    size.slots[0] = ui_span_length(text_params.size) / (pixel_units.slots[0] ? 720.0f / h : 1.0f);
    spacex.slots[0] = text_params.style.scale;
    const uint32_t words[4] = {text_params.style.colour, text_params.style.shadow_colour, text_params.style.outline_colour, text_params.style.halo_colour};
    for (int i = 0; i < 4; ++i) {
      colour[i].slots[0] = rgb_of(words[i]);
      alpha[i].slots[0] = float(words[i] >> 24) / 255.0f;
    }
    blend.slots[0] = text_params.blend & kTextBlendMode;
    bloom.slots[0] = (text_params.blend & kTextBlendBloom) ? 1 : 0;
    punch.slots[0] = (text_params.blend & kTextBlendPunch) ? 1 : 0;
    shadow.slots[0] = (text_params.style.flags & kStyleShadow) ? 1 : 0;
    // The stack holds a fraction of the widest outline, not a width: 0.21875 becomes 0.5.
    outline.slots[0] = text_params.style.outline_width / kOutlineMax;
    const float room = 0.5f - text_params.style.outline_width;
    // The halo is a fraction of the room beside the outline: width 0.1 next to outline 0.25 gives
    // 0.4. With no room left it is 0, which also avoids dividing by zero.
    halo.slots[0] = room > 0.0f ? text_params.style.halo_width / room : 0.0f;
    shadow_blur.slots[0] = text_params.style.shadow_blur;
    shadow_offset.slots[0] = RunFloat2{{text_params.style.shadow_offset_x, text_params.style.shadow_offset_y}};
    measure.slots[0] = text_params.image_measure;
    for (int i = 0; i < 4; ++i) factors[i].slots[0] = text_params.image_factors[i];
    rotate.slots[0] = text_params.image_rotate;
    image_scale.slots[0] = RunFloat2{{text_params.image_scale[0], text_params.image_scale[1]}};
    image_offset.slots[0] = RunFloat2{{text_params.image_offset[0], text_params.image_offset[1]}};
    image_uv.slots[0] = RunFloat4{{text_params.image_uv[0], text_params.image_uv[1], text_params.image_uv[2], text_params.image_uv[3]}};
    material.slots[0] = text_default_material;
    // Comes last because it reads the font, size, unit and spacing stacks filled above.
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
  // Chooses the size row and metrics again. It must follow a change of font, size or pixel units,
  // or the pen would go on using the old row.
  void select() {
    text_select_row_metrics(&m, font.current(), size.current(), pixel_units.current(), params, spacex.current());
  }
  uint16_t blend_word() const {
    // The effects bit is taken from the parameters, so no tag can change it; mode, bloom and punch
    // come from their stacks.
    return uint16_t((blend.current() & kTextBlendMode) | (bloom.current() ? kTextBlendBloom : 0) |
                    (punch.current() ? kTextBlendPunch : 0) | (params.blend & kTextBlendEffects));
  }
  // Colour words by markup order: text, shadow, outline, halo.
  uint32_t* colour_word(int index) {
    // The order must match that of the colour tags and alpha tags, whose distance from the first
    // tag is the index.
    uint32_t* words[4] = {&style.colour, &style.shadow_colour, &style.outline_colour, &style.halo_colour};
    return words[index];
  }
  // Works out both widths together, because the halo's room depends on the outline. Fractions of
  // 0.5 and 0.5 give an outline of 0.21875, room of 0.28125 and a halo of 0.140625.
  void apply_widths() {
    style.outline_width = std::clamp(kOutlineMax * outline.current(), 0.0f, kOutlineMax);
    const float room = 0.5f - style.outline_width;
    style.halo_width = std::clamp(room * halo.current(), 0.0f, room);
  }
};

// Everything the walk over the lines keeps between records: the builder, the
// box and clip it places into, and the pen on the current line.
struct RunWalk {
  RunBuilder& b;
  DrawLayer* layer;
  uint8_t order;
  uint32_t effect;
  const float* parameters;
  const char* text;
  const AnchoredRect& clip;
  GlyphEntry* entries;  // a flush's kept pieces
  uint32_t tab_width;
  float top, bottom, clip_top, clip_bottom;  // virtual units
  float clip_ndc[4];
  // The record being played and where it falls.
  const TextLine* line = nullptr;
  // Offset of the record being played. run_op_text compares it with the line's bounds to see
  // whether the record is cut.
  uint32_t at = 0;
  bool in_line = false;  // false: a tag between lines, which changes state only
  // line_x stays at the line's start while pen moves, so that tab stops can be counted from it.
  float baseline = 0, line_x = 0, pen = 0;
  GlyphTurn turn = {};  // given to every block the walk links
};

// Links the pending pieces that fall inside the box and clip as one run.
void run_flush(RunWalk& walk) {
  RunBuilder& b = walk.b;
  // With nothing waiting no run is made, so several drawing tags in a row cost no empty records.
  if (!b.piece_count) return;
  const uint8_t font = b.font.current();
  // The run takes the builder's state as it is now, which is why the flush must come before the
  // next tag is applied.
  TextRun* run = g_font_slots[font].glyph_data
                     ? text_push_run(walk.effect, b.blend_word(), b.style, font, b.m.size, uint8_t(b.m.row))
                     : nullptr;
  if (run) run->parameters = walk.parameters;
  // lo and hi bound the baseline. A line must fit the box whole, within half a unit, but need only
  // touch the clip. For a box from 100 to 200, size 20 and descent 5, the box allows baselines
  // 119.5 to 195.5.
  const float lo = std::max(walk.top + b.m.size - 0.5f, walk.clip_top - 0.5f - b.m.descent);
  const float hi = std::min(walk.clip_bottom + 0.5f + b.m.size, walk.bottom + 0.5f - b.m.descent);
  uint32_t kept = 0;
  // Without a run, because the font is unbound or memory ran out, the pieces are dropped; the
  // count is still reset below.
  for (uint32_t i = 0; run && i < b.piece_count; ++i) {
    const Piece& p = b.pieces[i];
    if (p.y < lo || p.y > hi || !p.count) continue;
    int32_t sx, sy;
    ui_anchor_point_to_subpixel(0, &sx, &sy, p.x, p.y);
    if (sx < -32768 || sx > 32767 || sy < -32768 || sy > 32767) continue;  // off any screen: dropped, not wrapped
    walk.entries[kept++] = GlyphEntry{int16_t(sx), int16_t(sy), uint16_t(p.count), p.glyphs};
  }
  if (kept) {
    // The turn is set after linking because text_link_run starts each block with an empty one.
    if (GlyphBlock* block = text_link_run(walk.clip, walk.layer, walk.order, walk.entries, kept, run)) block->turn = walk.turn;
  }
  b.piece_count = 0;
}

// A picture at the pen through the current material routine (none: nothing
// drawn).
void run_draw_picture(RunWalk& walk, const TextImageBlock& blk, int32_t texture, float width, float height,
                      bool shadow_allowed) {
  const TextMaterialFn fn = walk.b.material.current();
  if (!fn) return;
  const TextStyle& s = walk.b.style;
  // Pictures have no run: the panel's fade goes into their colour here.
  uint32_t colour = s.colour;
  if (walk.parameters) {
    // The fade scales all four bytes, colour as well as alpha: at 0.5 a byte of 255 becomes 128.
    const float a = std::clamp(*walk.parameters, 0.0f, 1.0f);
    colour = 0;
    for (int i = 0; i < 4; ++i)
      colour |= uint32_t(std::lrint(float((s.colour >> (8 * i)) & 255u) * a)) << (8 * i);
  }
  TextMaterialState state = {walk.layer, walk.order, {walk.clip_ndc[0], walk.clip_ndc[1], walk.clip_ndc[2], walk.clip_ndc[3]},
                             colour, s.shadow_colour, {s.shadow_offset_x, s.shadow_offset_y},
                             shadow_allowed && (s.flags & kStyleShadow), width, height, walk.effect};
  // The picture is placed at the pen, but moving the pen past it is left to the caller.
  fn(state, blk, walk.b.blend_word(), texture, walk.pen, walk.baseline);
}

// The current font's characters as a text run places them.
struct RunCharMap {
  // Holds references, so it must not outlive the slot and metrics it was built from. The slot must
  // be bound, as the constructor reads its glyph data at once.
  const FontSlot& slot;
  const TextRowMetrics& m;
  uint32_t first, chars;
  const uint8_t* map;
  const uint8_t* descriptor;
  bool fixed;

  RunCharMap(const FontSlot& font_slot, const TextRowMetrics& metrics)
      : slot(font_slot), m(metrics), first(font_u16(font_slot.glyph_data + kFontFirstChar)),
        chars(font_u16(font_slot.glyph_data + kFontCharCount)),
        map(font_slot.glyph_data + kFontRowRefs + 4 * font_slot.glyph_data[kFontRowCount]), descriptor(font_slot.rows[metrics.row].descriptor),
        fixed(font_slot.glyph_data[kFontFlags] & kFontFixedAdvance) {}
  // The argument is a character code. Testing the lower bound first keeps the subtraction from
  // wrapping.
  bool has(uint32_t count) const { return count >= first && count - first < chars; }
  uint16_t glyph(uint32_t count) const { return has(count) ? font_u16(map + 2 * (count - first)) : kFontNoGlyph; }
  float advance(uint16_t green) const {
    const uint8_t* gr = text_glyph_record(slot, m.row, green);
    if (!gr) return 0.0f;
    // Glyph advances are in sixteenths of a row pixel and the fixed advance is in whole ones,
    // hence the factor: 10 pixels become 160.
    return m.length(fixed ? 16.0f * font_u16(descriptor + kRowFixedAdvance) : float(font_u16(gr + kGlyphAdvance)));
  }
};

// A tab: spaces to the next stop of a fixed-advance font, else tab_width
// spaces.
void run_put_tab(RunWalk& walk, const RunCharMap& cm, Piece& piece, int32_t* previous) {
  const uint16_t space = cm.glyph(' ');
  if (space == kFontNoGlyph) return;
  const float adv = cm.advance(space);
  uint32_t n = walk.tab_width;
  if (cm.fixed && adv > 0.0f)
    n = walk.tab_width - uint32_t(std::max(0.0f, std::nearbyint((walk.pen - walk.line_x) / adv))) % walk.tab_width;
  for (uint32_t t = 0; t < n; ++t) piece.glyphs[piece.count++] = space;
  walk.pen += float(n) * adv;
  *previous = space;
}

// One character, kerned against the previous glyph; one without a glyph is
// skipped.
void run_put_char(RunWalk& walk, const RunCharMap& cm, Piece& piece, int32_t* previous, uint8_t ch) {
  const uint16_t g = cm.glyph(ch);
  // Returning here leaves previous as it was, so the next glyph is kerned against the last one
  // that was placed.
  if (g == kFontNoGlyph || !text_glyph_record(cm.slot, cm.m.row, g)) return;
  // The kerning moves the pen before the piece's start is noted and before this glyph's own
  // advance is added.
  if (*previous >= 0) walk.pen += cm.m.length(text_glyph_kerning(cm.slot, cm.m.row, uint32_t(*previous), g));
  if (piece.count == 0) piece.x = walk.pen;
  piece.glyphs[piece.count++] = g;
  walk.pen += cm.advance(g);
  *previous = g;
}

// A text run: the part of it on this line becomes one piece.
void run_op_text(RunWalk& walk, const uint8_t* data) {
  RunBuilder& b = walk.b;
  // Text between lines, such as what a line break swallowed, is not drawn and does not move the
  // pen.
  if (!walk.in_line || !b.m.slot) return;
  const TextLine& line = *walk.line;
  const uint32_t length = font_u16(data + 2), start = font_u32(data + 4);
  // start_char counts only in the record the line starts in; a later record begins at its first
  // character.
  const uint32_t from = walk.at == line.start_offset ? line.start_char : 0;
  // A text record is 8 bytes, so at + 8 equal to end_offset means the line ends inside or at the
  // end of this one. For a 20-character record with one line ending at 12 and the next starting at
  // 13, the loops take 0 to 11 and 13 to 19.
  const uint32_t to = (line.end_char && walk.at + 8 == line.end_offset) ? std::min<uint32_t>(line.end_char, length) : length;
  if (from >= to || b.piece_count >= b.piece_capacity) return;
  const RunCharMap cm(*b.m.slot, b.m);
  // Sized for the worst case, where each character is a tab: 10 characters at tab width 4 need 41
  // entries, or 82 bytes.
  auto* glyphs = static_cast<uint16_t*>(gfx_alloc_draw_record(2 * ((to - from) * std::max(walk.tab_width, 1u) + 1), 2));
  if (!glyphs) return;
  Piece& piece = b.pieces[b.piece_count];
  piece = Piece{walk.pen, walk.baseline, 0, glyphs};
  // No glyph comes before the first one, so kerning does not reach across text records.
  int32_t previous = -1;
  for (uint32_t i = from; i < to; ++i) {
    const uint8_t c = uint8_t(walk.text[start + i]);
    if (c == '\t') run_put_tab(walk, cm, piece, &previous);
    else run_put_char(walk, cm, piece, &previous, c);
  }
  // A piece that got no glyphs is not counted, and the next text record reuses its place.
  if (piece.count) ++b.piece_count;
}

void run_op_font(RunWalk& walk, const uint8_t* data) {
  const uint8_t form = data[1];
  uint8_t slot = walk.b.font.current();
  if (form == kFormSet) {
    const uint32_t value = font_u32(data + 4);
    // A nonzero half-word means the value is a slot number; otherwise it is a font key looked up
    // under page kind 0. If neither leads to a font, the current slot is the value applied.
    if (font_u16(data + 2)) {
      if (value < kFontSlots) slot = uint8_t(value);
    } else {
      const int32_t found = text_find_font_by_key(0, value);
      if (found >= 0) slot = uint8_t(found);
    }
  }
  markup_apply(&walk.b.font, form, slot, markup_take<uint8_t>);
  walk.b.select();
}

void run_op_size(RunWalk& walk, const uint8_t* data) {
  markup_apply(&walk.b.size, data[1], markup_f32(data, 4), markup_combine);
  walk.b.select();
}

void run_op_pixel_units(RunWalk& walk, const uint8_t* data) {
  markup_apply_flag(&walk.b.pixel_units, data);
  walk.b.select();
}

void run_op_spacex(RunWalk& walk, const uint8_t* data) {
  markup_apply(&walk.b.spacex, data[1], markup_f32(data, 4), markup_combine);
  // The metrics and the style must change together: the metrics move the pen, and style.scale
  // becomes the run's horizontal scale. If one were left behind, glyph widths and pen steps would
  // disagree.
  text_update_row_metrics(&walk.b.m, walk.b.spacex.current());
  walk.b.style.scale = walk.b.spacex.current();
}

// A non-breaking space: the pen moves by the space glyph, nothing drawn.
void run_op_nbsp(RunWalk& walk, const uint8_t*) {
  if (!walk.in_line || !walk.b.m.slot) return;
  const RunCharMap cm(*walk.b.m.slot, walk.b.m);
  if (!cm.has(' ')) return;
  if (const uint8_t* gr = text_glyph_record(cm.slot, cm.m.row, cm.glyph(' ')))
    walk.pen += cm.m.length(float(font_u16(gr + kGlyphAdvance)));
}

void run_op_image(RunWalk& walk, const uint8_t* data) {
  if (!walk.in_line) return;
  // Takes the picture settings from the stacks as they stand at this tag; later tags do not affect
  // this picture.
  const TextImageBlock blk = walk.b.image_block();
  const uint64_t value = font_u32(data + 8) | uint64_t(font_u32(data + 12)) << 32;
  const int32_t texture = text_find_image_texture(value, data[2] != 0);
  if (texture < 0) {
    walk.pen += blk.factors[0] * walk.b.m.size;  // missing: the space of the text size, nothing drawn
    return;
  }
  float width, height;
  text_measure_image(&width, &height, texture, blk.measure, walk.b.m.size, g_ui_screen.units_per_pixel_y);
  run_draw_picture(walk, blk, texture, width, height, !(walk.b.params.options & kTextNoImageShadow));
  // The pen moves by the measured width times the advance factor, so a width of 20 with factor 1.2
  // moves it by 24.
  walk.pen += blk.factors[0] * width;
}

void run_op_icon(RunWalk& walk, const uint8_t* data) {
  if (!walk.in_line) return;
  const TextIconData* icon = text_find_icon(font_u32(data + 4), font_u16(data + 2) != 0);
  // An unknown icon leaves the pen where it is, unlike a missing image, which keeps its space.
  if (!icon) return;
  float width, height;
  text_measure_image(&width, &height, icon->texture, icon->block.measure, walk.b.m.size, g_ui_screen.units_per_pixel_y);
  // An icon brings its own picture settings, so the image tags' stacks have no effect on it.
  run_draw_picture(walk, icon->block, icon->texture, width, height, !(walk.b.params.options & kTextNoIconShadow));
  walk.pen += icon->block.factors[0] * width;
}

// A material that is not registered draws nothing until it is closed.
void run_op_material(RunWalk& walk, const uint8_t* data) {
  const uint8_t form = data[1];
  TextMaterialFn fn = walk.b.material.current();
  // A failed lookup puts null on the stack, and run_draw_picture then returns before drawing. The
  // plain form is passed on as a reset.
  if (form == kFormSet && !text_find_material(font_u32(data + 4), &fn, font_u16(data + 2) != 0)) fn = nullptr;
  markup_apply(&walk.b.material, form == kFormPlain ? uint8_t(kFormReset) : form, fn, markup_take<TextMaterialFn>);
}

void run_op_image_measure(RunWalk& walk, const uint8_t* data) {
  markup_apply(&walk.b.measure, data[1], uint8_t(font_u16(data + 2)), markup_take<uint8_t>);
}

// image_advance, _ascent, _descent, _linepad; the plain form empties the stack.
void run_op_image_factor(RunWalk& walk, const uint8_t* data) {
  // The tag's distance from kTagImageAdvance is the stack index, so the four tags must stay
  // consecutive and in the order of factors.
  MarkupStack<float>& stack = walk.b.factors[data[0] - kTagImageAdvance];
  if (data[1] == kFormPlain) stack.top = 0;
  else markup_apply(&stack, data[1], markup_f32(data, 4), markup_combine);
}

void run_op_image_scale(RunWalk& walk, const uint8_t* data) {
  markup_apply(&walk.b.image_scale, data[1], RunFloat2{{markup_f32(data, 4), markup_f32(data, 8)}}, combine2);
}

void run_op_image_offset(RunWalk& walk, const uint8_t* data) {
  markup_apply(&walk.b.image_offset, data[1], RunFloat2{{markup_f32(data, 4), markup_f32(data, 8)}}, combine2);
}

void run_op_image_uv(RunWalk& walk, const uint8_t* data) {
  markup_apply(&walk.b.image_uv, data[1],
               RunFloat4{{markup_f32(data, 4), markup_f32(data, 8), markup_f32(data, 12), markup_f32(data, 16)}}, combine4);
}

// Degrees in the record, radians on the stack.
void run_op_image_rotate(RunWalk& walk, const uint8_t* data) {
  markup_apply(&walk.b.rotate, data[1], markup_f32(data, 4) * 0.017453292f, markup_combine);
}

// color, shadow_color, outline_color, halo_color: the rgb of one word.
void run_op_colour(RunWalk& walk, const uint8_t* data) {
  // The same index picks the stack and the word: 0 text, 1 shadow, 2 outline, 3 halo.
  const int i = data[0] - kTagColor;
  markup_apply(&walk.b.colour[i], data[1], RunColour3{{markup_f32(data, 4), markup_f32(data, 8), markup_f32(data, 12)}}, combine3);
  *walk.b.colour_word(i) = set_rgb(*walk.b.colour_word(i), walk.b.colour[i].current());
}

// alpha, shadow_alpha, outline_alpha, halo_alpha: the alpha of one word.
void run_op_alpha(RunWalk& walk, const uint8_t* data) {
  // Indexed like run_op_colour, but it replaces the top byte alone, so colour and alpha tags can
  // be nested in either order.
  const int i = data[0] - kTagAlpha;
  markup_apply(&walk.b.alpha[i], data[1], markup_f32(data, 4), markup_combine);
  *walk.b.colour_word(i) = (*walk.b.colour_word(i) & 0x00FFFFFFu) | uint32_t(to_byte(walk.b.alpha[i].current())) << 24;
}

// The plain form sets a quarter of the widest outline, past the stack.
void run_op_outline(RunWalk& walk, const uint8_t* data) {
  if (data[1] == kFormPlain) {
    // This gives 0.109375. The stack does not know of it, so the next tag that calls apply_widths
    // replaces it with the stack's value.
    walk.b.style.outline_width = std::clamp(kOutlineMax * 0.25f, 0.0f, kOutlineMax);
    return;
  }
  markup_apply(&walk.b.outline, data[1], markup_f32(data, 4), markup_combine);
  walk.b.apply_widths();
}

// The plain form fills the room the outline leaves, past the stack.
void run_op_halo(RunWalk& walk, const uint8_t* data) {
  if (data[1] == kFormPlain) {
    // An outline of 0.25 leaves a halo of 0.25. The value lasts until apply_widths next works from
    // the stacks.
    walk.b.style.halo_width = 0.5f - walk.b.style.outline_width;
    return;
  }
  markup_apply(&walk.b.halo, data[1], markup_f32(data, 4), markup_combine);
  walk.b.apply_widths();
}

void run_op_shadow(RunWalk& walk, const uint8_t* data) {
  markup_apply_flag(&walk.b.shadow, data);
  // text_choose_passes reads this bit at the flush, so it decides whether the run gets a shadow
  // node.
  walk.b.style.flags = uint8_t((walk.b.style.flags & ~kStyleShadow) | (walk.b.shadow.current() ? kStyleShadow : 0));
}

void run_op_shadow_blur(RunWalk& walk, const uint8_t* data) {
  markup_apply(&walk.b.shadow_blur, data[1], markup_f32(data, 4), markup_combine);
  walk.b.style.shadow_blur = walk.b.shadow_blur.current();
}

void run_op_shadow_offset(RunWalk& walk, const uint8_t* data) {
  markup_apply(&walk.b.shadow_offset, data[1], RunFloat2{{markup_f32(data, 4), markup_f32(data, 8)}}, combine2);
  walk.b.style.shadow_offset_x = walk.b.shadow_offset.current().v[0];
  walk.b.style.shadow_offset_y = walk.b.shadow_offset.current().v[1];
}

void run_op_blend(RunWalk& walk, const uint8_t* data) {
  markup_apply(&walk.b.blend, data[1], uint16_t(font_u16(data + 2) & kTextBlendMode), markup_take<uint16_t>);
}

void run_op_bloom(RunWalk& walk, const uint8_t* data) { markup_apply_flag(&walk.b.bloom, data); }

void run_op_punch(RunWalk& walk, const uint8_t* data) { markup_apply_flag(&walk.b.punch, data); }

using RunOpFn = void (*)(RunWalk& walk, const uint8_t* record);

// What each record does to the walk; ops not listed change nothing drawn.
constexpr MarkupOpRow<RunOpFn> kRunOpRows[] = {
    {kMarkupTextRun, kMarkupTextRun, run_op_text},
    {kTagFont, kTagFont, run_op_font},
    {kTagSize, kTagSize, run_op_size},
    {kTagPixelUnits, kTagPixelUnits, run_op_pixel_units},
    {kTagSpacex, kTagSpacex, run_op_spacex},
    {kTagNbsp, kTagNbsp, run_op_nbsp},
    {kTagImage, kTagImage, run_op_image},
    {kTagIcon, kTagIcon, run_op_icon},
    {kTagMaterial, kTagMaterial, run_op_material},
    {kTagImageMeasure, kTagImageMeasure, run_op_image_measure},
    {kTagImageAdvance, kTagImageLinepad, run_op_image_factor},
    {kTagImageScale, kTagImageScale, run_op_image_scale},
    {kTagImageOffset, kTagImageOffset, run_op_image_offset},
    {kTagImageUv, kTagImageUv, run_op_image_uv},
    {kTagImageRotate, kTagImageRotate, run_op_image_rotate},
    {kTagColor, kTagHaloColor, run_op_colour},
    {kTagAlpha, kTagHaloAlpha, run_op_alpha},
    {kTagOutline, kTagOutline, run_op_outline},
    {kTagHalo, kTagHalo, run_op_halo},
    {kTagShadow, kTagShadow, run_op_shadow},
    {kTagShadowBlur, kTagShadowBlur, run_op_shadow_blur},
    {kTagShadowOffset, kTagShadowOffset, run_op_shadow_offset},
    {kTagBlend, kTagBlend, run_op_blend},
    {kTagBloom, kTagBloom, run_op_bloom},
    {kTagPunch, kTagPunch, run_op_punch},
};
// Lookup by op code, built at compile time from the rows above. run_walk_line skips an op for
// which find gives null.
constexpr MarkupOpTable<RunOpFn> kRunOps = markup_op_table(kRunOpRows);

// A drawing tag closes the pending run; text runs themselves join it.
bool run_op_closes_run(uint8_t op) {
  // The mask keeps the index below 64 whatever byte the program holds.
  const uint8_t flags = kMarkupOpInfo[op & 63].flags;
  return op != kMarkupTextRun && flags != kOpNever && (flags & kOpDraws);
}

// Plays the records from `at` (or the line's start, if earlier) up to the
// line's end, and returns where it stopped: tags between lines still change
// the state.
uint32_t run_walk_line(RunWalk& walk, const uint8_t* program, uint32_t program_size, uint32_t at) {
  // A line may start in a text record that the previous line already played. If that record is at
  // offset 0 and the walk stopped at 8, the smaller value goes back to 0 so that its remaining
  // characters are placed. The loop needs 4 readable bytes to look at a record.
  for (at = std::min(at, walk.line->start_offset); at + 4 <= program_size;) {
    const uint8_t* r = program + at;
    const uint32_t step = markup_record_size(r);
    // A step of 0 would loop for ever, and a record reaching past the program must not be read, so
    // both end the walk.
    if (step == 0 || at + step > program_size || at >= walk.line->end_offset) break;
    // Flushing before the handler runs gives the waiting pieces the style they were placed with,
    // not the one this tag sets.
    if (run_op_closes_run(r[0])) run_flush(walk);
    walk.at = at;
    walk.in_line = at >= walk.line->start_offset;
    if (const RunOpFn fn = kRunOps.find(r[0])) fn(walk, r);
    at += step;
  }
  return at;
}

// The top of the first line by the vertical alignment.
float run_text_top(const TextParams& params, float top, float bottom, float text_height) {
  // For a box from 100 to 200 and a text 40 high, the top is 160 at the bottom, 130 in the middle
  // and 100 otherwise. A text taller than the box starts above it when centred or set to the
  // bottom.
  switch ((params.placement >> 2) & 3) {
    case 1: return bottom - text_height;
    case 2: return top + (bottom - top - text_height) * 0.5f;
    default: return top;
  }
}

// The pen at a line's start by the horizontal alignment.
float run_line_start(const TextParams& params, const TextLine& line, float left, float right) {
  // The lead is the part before the visible text, so it is taken off to line up what is seen. In a
  // box from 0 to 300 with visible width 100 and lead 10, the pen starts at 190 for right and 90
  // for centre.
  switch (params.placement & 3) {
    case 1: return right - line.visible_width - line.lead;
    case 2: return (left + right) * 0.5f - line.visible_width * 0.5f - line.lead;
    default: return left;
  }
}

}  // namespace

// The lines must be in program order, since the walk carries its tag state forward from one to the
// next. layout places the text and clip limits what is kept. The parameters pointer is stored in
// the runs and must stay valid as long as they do, while text is read during this call.
void text_build_draw_runs(DrawLayer* layer, uint8_t order, const TextLine* lines, uint32_t line_count,
                          float text_height, const uint8_t* program, uint32_t program_size, const char* text,
                          const AnchoredRect& layout, const AnchoredRect& clip, const TextParams& params,
                          uint32_t effect, const float* parameters) {
  if (!program || !lines) return;
  const ArenaMark mark = arena_mark();
  uint8_t* scratch = arena_scratch_mark();
  const uint32_t capacity = program_size / 8 + 2;
  RunBuilder b(params, arena_scratch_array<Piece>(capacity), capacity);
  // The entry array is as long as the piece array because a flush keeps at most one entry per
  // piece. A tab width of 0 becomes 1, as run_put_tab takes a remainder by it.
  RunWalk w{b, layer, order, effect, parameters, text, clip, arena_scratch_array<GlyphEntry>(capacity),
            params.tab_width ? params.tab_width : 1u, 0, 0, 0, 0, {}};

  float left, right, clip_left, clip_right;
  ui_convert_rect(0, &left, &w.top, &right, &w.bottom, layout.left, layout.top, layout.anchor0, layout.right,
                  layout.bottom, layout.anchor1, 0);
  ui_convert_rect(0, &clip_left, &w.clip_top, &clip_right, &w.clip_bottom, clip.left, clip.top, clip.anchor0,
                  clip.right, clip.bottom, clip.anchor1, 0);
  (void)clip_left;
  (void)clip_right;
  // Material routines get the clip in this form, while glyph blocks store it in subpixels.
  ui_rect_to_ndc(clip, w.clip_ndc);
  // A rotation of 0, NaN or infinity leaves the turn empty, and the text is drawn upright.
  if (params.rotation != 0.0f && std::isfinite(params.rotation)) {
    int32_t px, py;
    // The pivot is the centre of the layout box, not of the text, and is clamped because the turn
    // stores it in 16 bits.
    ui_anchor_point_to_subpixel(0, &px, &py, (left + right) * 0.5f, (w.top + w.bottom) * 0.5f);
    w.turn = GlyphTurn{std::cos(params.rotation), std::sin(params.rotation),
                       int16_t(std::clamp(px, -32768, 32767)), int16_t(std::clamp(py, -32768, 32767)), true};
  }

  float line_top = run_text_top(params, w.top, w.bottom, text_height);
  uint32_t at = 0;
  for (uint32_t li = 0; li < line_count; ++li) {
    const TextLine& line = lines[li];
    w.line = &line;
    // With the top at 100, ascent 20, descent 5 and gap 3, the first baseline is 120 and the next
    // line's top 128, so an equal second line has its baseline at 148.
    w.baseline = line_top + line.ascent;
    w.pen = w.line_x = run_line_start(params, line, left, right);
    // The stopping point is handed to the next line, so tags between the two are still played.
    at = run_walk_line(w, program, program_size, at);
    // Pieces wait past the line's end, so that a stretch of one style is one
    // run with one entry per line.
    line_top = w.baseline + line.descent + line.gap;
  }
  // The last pieces have no tag after them to close their run. This must come before the scratch
  // memory holding them is given back.
  run_flush(w);
  arena_scratch_restore(scratch);
  arena_restore(mark);
}
