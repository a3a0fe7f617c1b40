/*
 * Draws queued glyph blocks, and their shadows, as textured triangles. Registration ties one draw
 * routine to all the text passes; preparation then gives each queued item its pass and key words,
 * and the draw pass builds, clips and optionally turns the vertices before copying them to the
 * dynamic buffer. Runs supply scales, colours and effects, while blocks supply positions, clip and
 * blend. Within a pass, constants, textures and blend fields are reloaded when they differ from
 * the previous drawn item, so the order of items decides how much state is set. Positions are in
 * eighth pixels in entries and vertices, and 1/2048 pixel in between.
 */
#include "ui/text/draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/memory/arena.h"
#include "render/device/lifecycle.h"
#include "render/device/dynamic_buffers.h"
#include "render/shaders/families.h"
#include "render/shaders/pack.h"
#include "render/device/state_shadow.h"
#include "render/textures/table.h"
#include "render/device/vertex_format.h"
#include "ui/panels/anchored_rect.h"
#include "ui/text/font_record.h"
#include "ui/text/fonts.h"
#include "ui/text/glyph_runs.h"
#include "ui/text/effects.h"

namespace {

int text_pass_routine(DrawClassRecord* cls, uint32_t slot, DrawItem* items, uint32_t count) {
  return text_draw_pass(cls, slot, items, count);
}

// The passes share one routine and are told apart by the slot it receives. If kTextPassCount grows
// without a new entry here, the added element is a null pointer.
const DrawRoutineFn kTextRoutines[kTextPassCount] = {
    text_pass_routine, text_pass_routine, text_pass_routine, text_pass_routine,
    text_pass_routine, text_pass_routine, text_pass_routine, text_pass_routine,
    text_pass_routine, text_pass_routine, text_pass_routine,
};

// A queued block as the passes see it: the main block, and whether the item
// is its shadow node.
struct QueuedBlock {
  const GlyphBlock* block;
  bool shadow;
};

QueuedBlock queued_block(const DrawItem& item) {
  const DrawRecord* r = item.record();
  const auto* block = reinterpret_cast<const GlyphBlock*>(r);
  // The mark is read through the GlyphBlock type before the record's real type is known, so
  // entry_count must lie at the same place in GlyphShadowNode.
  if (block && (block->entry_count & kGlyphShadowMark))
    return QueuedBlock{reinterpret_cast<const GlyphShadowNode*>(r)->block, true};
  return QueuedBlock{block, false};
}

// Rounds a position in 1/2048 pixel.
int64_t snap_position(int64_t value, bool whole) {
  // Rounds to the nearest whole pixel (2048) or eighth pixel (256), halves upward: 3000 becomes
  // 2048 when whole and 3072 otherwise.
  return whole ? ((value + 1024) & ~int64_t(2047)) : ((value + 128) & ~int64_t(255));
}

// Unpacks a packed colour, lowest byte first, into 0 to 1. The fade multiplies all four
// components, the scale just the first three.
void colour4(uint32_t width, float out[4], float scale = 1.0f, float fade = 1.0f) {
  for (int i = 0; i < 4; ++i) out[i] = float((width >> (8 * i)) & 255) / 255.0f * fade;
  for (int i = 0; i < 3; ++i) out[i] *= scale;
}

// The panel's fade a run carries in its parameter record (1 without one).
float run_fade(const TextRun& run) {
  if (!run.parameters) return 1.0f;
  const float a = *run.parameters;
  return a > 0.0f ? (a < 1.0f ? a : 1.0f) : 0.0f;
}

void set_ps(uint32_t reg, const float* values, uint32_t count = 1) {
  if (gfx_dev()) gpu_set_ps_constants(gfx_dev(), reg, values, count);
}

// The run's text size in pixels.
float text_size_pixels(const FontSlot& slot, const TextRun& run) {
  // The inverse of inv_ascent is the ascent in font units, and vertical_scale is 1/2048 pixel per
  // unit: a scale of 4096 with an ascent of 32 gives 64 pixels. The lower bound keeps a zero
  // inv_ascent from dividing by zero.
  return float(run.vertical_scale) / 2048.0f * std::max(0.0f, 1.0f / std::max(slot.rows[run.row].inv_ascent, 1e-6f));
}

constexpr float kEdgeBias = 1.0f / 512.0f;

// The pixel constants of one run for one pass.
void load_run_constants(uint32_t pass, const TextRun& run, bool shadow) {
  float c[4];
  float scale = 1.0f;
  TextEffectBlock effect;
  const bool has_effect = pass >= kPassFirstEffect;
  // Without an effect, or with one that isn't found, the neutral block is used, so an effect pass
  // still gets defined constants.
  const TextEffectDescriptor* descriptor = (run.features & kRunEffect) ? text_effect(run.effect) : nullptr;
  if (descriptor) text_fill_effect_block(&effect, *descriptor, text_effect_time());
  else text_init_effect_block(&effect);
  // An effect word scales the text colour: here in the plain passes, by
  // c19 in the effect passes' shaders.
  if (descriptor && !has_effect) scale = effect.c[0][0];
  const float fade = run_fade(run);
  if (pass == kPassBitmap || pass == kPassBitmapEffect) {
    if (shadow) colour4(run.shadow_colour, c, scale);
    else colour4(run.colour, c, scale, fade);
    set_ps(2, c);
  } else if (pass == kPassFieldShadow) {
    const float blur = std::max(run.shadow_blur, 1.0f / 256.0f);
    // As slope and offset these two values map the field to (field - 0.5) / blur + 0.5. A blur of
    // 0.25 gives 4 and -1.5, so 0.375 becomes 0, 0.5 stays 0.5 and 0.625 becomes 1.
    const float b[8] = {0, 0, 1.0f / blur, 0.5f - 0.5f / blur, 0, 0, 0, 0};
    colour4(run.shadow_colour, c);
    float block[8];
    std::memcpy(block, b, sizeof block);
    // The colour replaces the four trailing zeros, so that registers 8 and 9 go out in one call.
    std::memcpy(block + 4, c, sizeof c);
    set_ps(8, block, 2);
  } else {
    colour4(run.colour, c, scale, fade);
    set_ps(3, c);
    const bool outline = pass == kPassFieldOutline || pass == kPassFieldOutlineHalo || pass == kPassEffectOutline ||
                         pass == kPassEffectOutlineHalo;
    const bool halo = pass == kPassFieldHalo || pass == kPassFieldOutlineHalo || pass == kPassEffectHalo ||
                      pass == kPassEffectOutlineHalo;
    const float w = outline ? run.outline_width : 0.0f, h = halo ? std::max(run.halo_width, 1.0f / 256.0f) : 0.0f;
    if (outline) {
      colour4(run.outline_colour, c, 1.0f, fade);
      set_ps(4, c);
    }
    // Thresholds around the glyph edge at 0.5, moved outward and inward by the outline width.
    // Without a halo the fourth exceeds the second by kEdgeBias alone, which keeps the two from
    // being equal.
    const float t[4] = {0.5f + w, 0.5f - w, 0.5f + w, 0.5f - w + (halo ? h / 64.0f : 0.0f) + kEdgeBias};
    set_ps(5, t);
    if (halo) {
      // Slope and offset of a ramp that is 1 at the outer edge of the text or outline and falls to
      // 0 one halo width further out. With w = 0.1 and h = 0.2 they are 5 and -1: field 0.4 gives
      // 1 and 0.2 gives 0.
      const float k[4] = {1.0f / h, 1.0f - (0.5f - w) / h, 0, 0};
      set_ps(6, k);
      colour4(run.halo_colour, c, 1.0f, fade);
      set_ps(7, c);
    }
  }
  // Fills registers 19 to 30, clear of those set above.
  if (has_effect) set_ps(19, &effect.c[0][0], 12);
}

}  // namespace

DrawClassRecord g_text_draw_class_record = {};

void text_register_draw_class() {
  // The class is filled before the shader pack is checked, so it can be registered even while the
  // pack isn't available. The loop below then asks for the same declaration slots that
  // text_draw_pass looks up.
  gfx_fill_draw_class(&g_text_draw_class_record, text_prepare_draw_items, kTextPassCount, kTextRoutines);
  ShaderPackRecord* pack = gfx_shader_pack(kProShadePackSlot);
  if (!pack || !pack->pairs) return;
  for (uint32_t i = 0; i < kTextPassCount && kTextFirstPair + i < pack->pair_count; ++i)
    gfx_decl_slot_for_pair(&pack->pairs[kTextFirstPair + i], int(kTextVertexFormat));
}

void text_register_text_class() {
  // Registered already since the registry was last emptied: keep the index.
  const uint8_t known = g_text_draw_class;
  if (known < g_gfx_draw_class_count && g_gfx_draw_classes[known] == &g_text_draw_class_record) {
    text_register_draw_class();
    // Written after the refill, which works on this same record.
    g_text_draw_class_record.index = known;
    return;
  }
  text_register_draw_class();
  // On failure the shared index becomes kRunNoPass instead of keeping a stale class number.
  g_text_draw_class = gfx_register_draw_class(&g_text_draw_class_record) ? g_text_draw_class_record.index : uint8_t(kRunNoPass);
}

uint32_t text_prepare_draw_items(DrawClassRecord*, DrawItem* items, uint32_t count) {
  const uint8_t* base = g_gfx_frame_regions.draw_records_base;
  for (uint32_t i = 0; i < count; ++i) {
    const QueuedBlock q = queued_block(items[i]);
    if (!q.block || !q.block->run) continue;
    const TextRun& run = *q.block->run;
    // A block and its shadow node share one run but can go to different passes.
    items[i].key.set_slot(q.shadow ? run.shadow_pass : run.main_pass);
    const uint16_t blend = q.shadow ? reinterpret_cast<const GlyphShadowNode*>(items[i].record())->blend : q.block->blend;
    // Low half the item's index, high half its blend word: item 5 with blend 0x0401 gives
    // 0x04010005.
    items[i].secondary = (i & 0xFFFF) | uint32_t(blend) << 16;
    // The run's place in the frame's record region stands for the run: an
    // address does not fit the 30 bits.
    const auto* r = reinterpret_cast<const uint8_t*>(&run);
    // Counted in 4-byte steps from the region's base; 0 when there is no base or the run lies
    // below it.
    const uint32_t offset = base && r >= base ? uint32_t(size_t(r - base) >> 2) & 0x3FFFFFFF : 0;
    const uint32_t row = run.row;
    // The row is split across both words: its low two bits top the first, the rest start the
    // second, with the font above them and a bit marking non-shadow items. Row 5 of font 3, not a
    // shadow, puts 0x40000000 into the first word beside the offset and makes the second 0x4D.
    items[i].class_words[0] = int32_t((row << 30) | offset);
    items[i].class_words[1] = int32_t((row >> 2) | ((uint32_t(run.font | (q.shadow ? 0 : 0x10)) * 4) & 0x3FF));
  }
  return count;
}

// Writes six vertices per visible glyph and returns the new end. There is no capacity check, so
// out needs room for six vertices for every glyph in the entries.
GlyphVertex* text_build_glyph_vertices(const FontSlot& slot, uint32_t row, GlyphVertex* out, const GlyphEntry* entries,
                                       uint32_t entry_count, int32_t horizontal_scale, int32_t vertical_scale,
                                       bool snap, bool power_of_two, int32_t advance_scale, const int16_t clip[4],
                                       int32_t offset_x, int32_t offset_y) {
  if (!slot.glyph_data || row >= 16 || !slot.rows[row].descriptor) return out;
  int64_t h = horizontal_scale, v = vertical_scale;
  if (power_of_two) {
    auto pow2 = [](int64_t size) -> int64_t {
      // From one pixel per font unit upward the scale drops to a whole multiple, below that to a
      // power of two: 5000 becomes 4096 and 1500 becomes 1024. The advance scale is a separate
      // argument and isn't changed.
      if (size >= 2048) return std::max<int64_t>(2048, size & ~int64_t(2047));
      int64_t p = 1;
      while (p * 2 <= size) p *= 2;
      return size > 0 ? p : size;
    };
    h = pow2(h);
    v = pow2(v);
  }
  const uint8_t su = slot.rows[row].shift_u, sv = slot.rows[row].shift_v;
  // Clip edges in 1/2048 pixel; y up, so top is the larger.
  const int64_t cl = int64_t(clip[0]) * 256, ct = int64_t(clip[1]) * 256;
  const int64_t cr = int64_t(clip[2]) * 256, cb = int64_t(clip[3]) * 256;
  for (uint32_t e = 0; e < entry_count; ++e) {
    const GlyphEntry& entry = entries[e];
    const int64_t ox = (int64_t(entry.x) + offset_x) * 256, oy = (int64_t(entry.y) + offset_y) * 256;
    int64_t pen = 0;
    for (uint32_t i = 0; i < entry.count; ++i) {
      const uint16_t glyph = entry.glyphs[i];
      const uint8_t* g = text_glyph_record(slot, row, glyph);
      // A glyph missing from the row takes no space: the pen stays where it is.
      if (!g) continue;
      if (ox + pen > cr) break;  // past the right edge
      const uint32_t gw = font_u16(g + kGlyphWidth), gh = font_u16(g + kGlyphHeight);
      if (gw && gh) {
        // Glyph offsets are in sixteenths of a font unit: at scale 2048 an offset of 24 moves the
        // glyph 3072, or 1.5 pixels, which whole-pixel snapping turns into 2.
        int64_t l = ox + pen + h * font_s16(g + kGlyphOffsetX) / 16;
        int64_t t = oy + v * font_s16(g + kGlyphOffsetY) / 16;
        l = snap_position(l, snap);
        t = snap_position(t, snap);
        // The far edges are derived from the snapped corner, so snapping moves a glyph without
        // changing its size. With y upward, the bottom is the top minus the height.
        const int64_t r = l + h * gw, b = t - v * gh;
        float u0 = float(font_u16(g + kGlyphAtlasX)), u1 = u0 + float(gw);
        float v0 = float(font_u16(g + kGlyphAtlasY)), v1 = v0 + float(gh);
        if (r > cl && l < cr && t > cb && b < ct) {
          int64_t L = l, R = r, T = t, B = b;
          if (L < cl) L = cl;
          if (R > cr) R = cr;
          if (T > ct) T = ct;
          if (B < cb) B = cb;
          // Texture coordinates cut in proportion to the position.
          const float du = (u1 - u0) / float(r - l), dv = (v1 - v0) / float(t - b);
          // A glyph two texels wide spanning 0 to 4096 and cut on the left at 1024 starts half a
          // texel later.
          const float U0 = u0 + du * float(L - l), U1 = u0 + du * float(R - l);
          const float V0 = v0 + dv * float(t - T), V1 = v0 + dv * float(t - B);
          // Converts 1/2048 pixel to eighth pixels, held to the signed 16-bit range, and texels to
          // fixed point by the row's shifts: with a shift of 3, texel 10.5 is stored as 84.
          auto vx = [&](int64_t x_value, int64_t y_value, float u_coord, float w_value) {
            return GlyphVertex{int16_t(std::clamp<int64_t>(x_value / 256, -32768, 32767)),
                               int16_t(std::clamp<int64_t>(y_value / 256, -32768, 32767)),
                               uint16_t(std::nearbyint(u_coord * float(1u << su))), uint16_t(std::nearbyint(w_value * float(1u << sv)))};
          };
          // The corners are written as two triangles with the same winding, sharing the edge from
          // right top to left bottom.
          const GlyphVertex lt = vx(L, T, U0, V0), rt = vx(R, T, U1, V0), lb = vx(L, B, U0, V1), rb = vx(R, B, U1, V1);
          *out++ = lt;
          *out++ = rt;
          *out++ = lb;
          *out++ = rt;
          *out++ = rb;
          *out++ = lb;
        }
      }
      int64_t advance = int64_t(font_u16(g + kGlyphAdvance));
      // Kerning belongs to a pair, so the last glyph of an entry gets none; entries never kern
      // across each other.
      if (i + 1 < entry.count) advance += int64_t(text_glyph_kerning(slot, row, glyph, entry.glyphs[i + 1]));
      // Advances are in sixteenths too: 160 at scale 2048 moves the pen 20480, or 10 pixels.
      pen += advance * advance_scale / 16;
    }
  }
  return out;
}

// Turns each vertex about the pivot and then adds dx and dy, so the shift itself isn't turned.
// With a cosine of 0 and a sine of 1, a vertex 8 to the right of the pivot ends 8 above it.
// Results are rounded to eighth pixels and clamped to 16 bits.
void text_turn_glyph_vertices(GlyphVertex* begin, GlyphVertex* end, const GlyphTurn& turn, int32_t dx, int32_t dy) {
  const float c = turn.cos_a, s = turn.sin_a;
  for (GlyphVertex* v = begin; v < end; ++v) {
    const float x = float(v->x - turn.pivot_x), y = float(v->y - turn.pivot_y);
    const float tx = float(turn.pivot_x + dx) + c * x - s * y, ty = float(turn.pivot_y + dy) + s * x + c * y;
    v->x = int16_t(std::clamp(std::lround(tx), -32768l, 32767l));
    v->y = int16_t(std::clamp(std::lround(ty), -32768l, 32767l));
  }
}

// Four eighth pixels make the half pixel, scaled by the screen's factor per eighth.
float text_half_pixel_ndc_x() { return 4.0f * g_ui_screen.inv_eighth_half_width; }
float text_half_pixel_ndc_y() { return 4.0f * g_ui_screen.inv_eighth_half_height; }

void text_apply_blend_change(uint16_t blend, uint16_t changed) {
  // Bits 0 to 9 and bit 10 are passed separately, each with its change mask. Bit 11 is the alpha
  // test and goes straight to the device, so a change of 0x800 alone leaves the blend fields
  // untouched.
  if (changed & 0x7FF) gfx_apply_blend_fields(blend & 0x400, blend & 0x3FF, changed & 0x3FF, changed & 0x400);
  if ((changed & 0x800) && gfx_dev()) gfx_device_state(GPU_RS_ALPHATESTENABLE, (blend >> 11) & 1);
}

// A colour scale of 1 leaves the text colour as it is when no effect fills the block.
void text_init_effect_block(TextEffectBlock* block) {
  std::memset(block, 0, sizeof *block);
  block->c[0][0] = block->c[0][1] = block->c[0][2] = 1.0f;
  block->c[0][3] = 1.0f;
  block->c[1][0] = 0.5f;
}

int text_draw_pass(DrawClassRecord*, uint32_t pass, DrawItem* items, uint32_t count) {
  // Every exit reports the full count, also when nothing could be drawn. The early ones all come
  // before the state word is applied; inside the loop items are skipped with continue, since a
  // return there would miss the revert at the end.
  if (!gfx_dev() || pass >= kTextPassCount || !g_gfx_dynamic.vertices) return int(count);
  ShaderPackRecord* pack = gfx_shader_pack(kProShadePackSlot);
  if (!pack || !pack->pairs || kTextFirstPair + pass >= pack->pair_count) return int(count);
  const ShaderPair* pair = &pack->pairs[kTextFirstPair + pass];
  GpuVertexDecl* decl = gfx_decl_slot_for_pair(pair, int(kTextVertexFormat));
  if (!decl || !*decl) return int(count);

  const RenderStateWord state{kTextStateWord};
  gfx_apply_state_word(state);
  gfx_set_vertex_decl(*decl);
  gfx_bind_shader_pair(pair);
  // The blend word is tracked from this starting value, so each block needs to send just the bits
  // that differ from the block before.
  uint16_t blend = kTextStartBlend;
  const TextRun* last_run = nullptr;
  bool last_shadow = false;
  int last_font = -1, last_row = -1;
  for (uint32_t i = 0; i < count; ++i) {
    const QueuedBlock q = queued_block(items[i]);
    if (!q.block || !q.block->run) continue;
    const TextRun& run = *q.block->run;
    const FontSlot& slot = g_font_slots[run.font & 15];
    if (!slot.glyph_data || run.row >= 16 || !slot.rows[run.row].descriptor) continue;
    uint32_t glyphs = 0;
    const GlyphEntry* entries = q.block->entries();
    const uint32_t entry_count = q.block->entry_count & 0x7FFF;
    for (uint32_t e = 0; e < entry_count; ++e) glyphs += entries[e].count;
    if (glyphs == 0) continue;
    // An upper bound: clipped, empty and missing glyphs write nothing, so the final size is taken
    // from the returned end.
    const uint32_t bytes = glyphs * 6 * uint32_t(sizeof(GlyphVertex));
    ArenaScope scope;
    auto* built = static_cast<GlyphVertex*>(arena_alloc(bytes, 8));
    if (!built) continue;
    const bool snap = run.style_flags & kStyleScaledRows;
    const bool bitmap = slot.rows[run.row].descriptor[kRowKind] != kRowDistanceField;
    int32_t dx = 0, dy = 0;
    if (q.shadow) {
      const float size = text_size_pixels(slot, run);
      // Shadow offsets are fractions of the text size, converted to eighth pixels: 0.05 at 40
      // pixels gives 16, or 2 pixels. The y offset is negated because y points up here.
      dx = int32_t(std::lround(run.shadow_offset_x * size * 8.0f));
      dy = -int32_t(std::lround(run.shadow_offset_y * size * 8.0f));
      if (snap) {
        // Rounds to whole pixels so that a snapped text's shadow stays on the grid; a half goes
        // down, so 4 becomes 0 and 5 becomes 8.
        dx = (dx + 3) & ~7;
        dy = (dy + 3) & ~7;
      }
    }
    // A turned string turns about its pivot before its shadow moves.
    const bool turned = q.block->turn.turned;
    // Clipping happens in here, before any turn, so a turned block is clipped in its unturned
    // position.
    GlyphVertex* end = text_build_glyph_vertices(slot, run.row, built, entries, entry_count, run.horizontal_scale,
                                                 run.vertical_scale, snap, bitmap && snap, run.horizontal_scale,
                                                 q.block->clip, turned ? 0 : dx, turned ? 0 : dy);
    if (turned) text_turn_glyph_vertices(built, end, q.block->turn, dx, dy);
    const uint32_t written = uint32_t(end - built) * uint32_t(sizeof(GlyphVertex));
    if (written == 0) continue;
    // Allocated after building, so that the dynamic buffer gives up just the bytes that survived
    // clipping. A range shorter than asked for counts as failure and the item is skipped.
    const DynamicRange range = gfx_alloc_vertices(written);
    if (range.size < written) continue;
    void* dst = gfx_lock_dynamic_vertices(range);
    if (!dst) continue;
    std::memcpy(dst, built, written);
    gfx_unlock_dynamic_vertices();

    // A block and its shadow point to the same run but load different constants, so both the run
    // and the shadow flag are compared.
    if (&run != last_run || q.shadow != last_shadow) {
      load_run_constants(pass, run, q.shadow);
      last_run = &run;
      last_shadow = q.shadow;
    }
    if (run.font != last_font || run.row != last_row) {
      const FontSizeRow& row = slot.rows[run.row];
      const float c20[4] = {g_ui_screen.inv_eighth_half_width, g_ui_screen.inv_eighth_half_height, row.u_scale,
                            row.v_scale};
      gfx_set_vs_constant(20, c20);
      tex_bind_ref(tex_get(row.pages[0]), 0);
      last_font = run.font;
      last_row = run.row;
    }
    if (pass >= kPassFirstEffect) {
      // Set for each item, not cached with the run, because the mapping depends on the block's
      // position. An effect without a pattern binds null, so the previous item's pattern doesn't
      // stay bound.
      const TextEffectDescriptor* d = (run.features & kRunEffect) ? text_effect(run.effect) : nullptr;
      tex_bind_ref(d && d->pattern_texture >= 0 ? tex_get(uint32_t(d->pattern_texture)) : nullptr, 1);
      // The pattern follows the block's first line, one square per text size.
      float c33[4];
      text_effect_pattern_mapping(c33, int32_t(entries[0].x) + dx, int32_t(entries[0].y) + dy,
                                  text_size_pixels(slot, run) * 8.0f);
      gfx_set_vs_constant(33, c33);
    }
    const uint16_t block_blend =
        q.shadow ? reinterpret_cast<const GlyphShadowNode*>(items[i].record())->blend : q.block->blend;
    if (block_blend != blend) {
      text_apply_blend_change(block_blend, uint16_t(block_blend ^ blend));
      blend = block_blend;
    }
    // The range's byte offset goes into the stream source, so the draw starts at vertex 0. Ten
    // visible glyphs make 60 vertices and 20 triangles.
    gpu_set_stream_source(gfx_dev(), 0, g_gfx_dynamic.vertices, range.offset, sizeof(GlyphVertex));
    gpu_draw(gfx_dev(), GPU_PT_TRIANGLELIST, 0, written / sizeof(GlyphVertex) / 3);
  }
  gfx_revert_state_word(state);
  return int(count);
}
