// The text draw class: draws the glyph blocks the glyph-run builder links
// into a draw layer. Eleven passes, one per text shader pair of ProShade
// (pairs 57-67): bitmap glyphs, distance-field glyphs plain, with outline
// and/or halo, the blurred drop shadow, and the effect variants. Items are
// keyed by font and size row so that atlas pages change rarely. Main thread
// only.
#pragma once
#include <cstdint>

#include "render/draw/items.h"

struct FontSlot;
struct GlyphEntry;

constexpr uint32_t kTextPassCount = 11;
constexpr uint32_t kTextFirstPair = 57;     // ProShade pair of pass 0
constexpr uint32_t kTextVertexFormat = 7;   // four 16-bit numbers: x, y, u, v
constexpr uint32_t kTextStateWord = 35092;  // render-state word of every pass
constexpr uint16_t kTextStartBlend = 0x891; // prenormal blend with alpha test

// 8 bytes: eighth pixels from the viewport's centre (y up), atlas
// coordinates in the row's shifted 14-bit space.
struct GlyphVertex {
  int16_t x, y;
  uint16_t u, v;
};
static_assert(sizeof(GlyphVertex) == 8, "8-byte glyph vertex");

// The effect passes' pixel constants c19-c30.
struct TextEffectBlock {
  float c[12][4];
};

extern DrawClassRecord g_text_draw_class_record;

// Fills the class record (routines, 11 slots, submit, index 255) and makes
// sure the text pairs have declarations of the glyph-vertex format.
void text_register_draw_class();
// Prepares the class and enters it into the renderer's registry; its index
// goes to g_text_draw_class (255 when the registry is full).
void text_register_text_class();
uint32_t text_prepare_draw_items(DrawClassRecord* cls, DrawItem* items, uint32_t count);

// Expands the entries' glyphs into six vertices each, cut to `clip`
// ({left, top, right, bottom} eighth pixels, y up). Scales are in 1/2048 of
// the row's nominal size; `advance_scale` moves the pen. Returns the end of
// what was written; `out` must hold 6 vertices per glyph.
GlyphVertex* text_build_glyph_vertices(const FontSlot& slot, uint32_t row, GlyphVertex* out, const GlyphEntry* entries,
                                       uint32_t entry_count, int32_t horizontal_scale, int32_t vertical_scale,
                                       bool snap, bool power_of_two, int32_t advance_scale, const int16_t clip[4],
                                       int32_t offset_x = 0, int32_t offset_y = 0);
struct GlyphTurn;
// Turns built vertices about the turn's pivot, then moves them by (dx, dy)
// eighth pixels (a shadow falls the same way however the text turns).
void text_turn_glyph_vertices(GlyphVertex* begin, GlyphVertex* end, const GlyphTurn& turn, int32_t dx, int32_t dy);
// Half a pixel of the UI viewport in device coordinates. Textured text
// quads (glyphs and pictures) are drawn that far left and up: the device
// centres pixels on whole coordinates, so a quad starting on a pixel edge
// would sample the edge between its first texel and the one before it.
// Glyph vertices keep their positions; the text vertex shader moves them by
// 4 eighth pixels, the picture transform by these amounts.
float text_half_pixel_ndc_x();
float text_half_pixel_ndc_y();
// Sets the blend fields (bits 0-10 changed) and alpha test (bit 11).
void text_apply_blend_change(uint16_t blend, uint16_t changed);
void text_init_effect_block(TextEffectBlock* block);
// The pass routine shared by all eleven passes.
int text_draw_pass(DrawClassRecord* cls, uint32_t pass, DrawItem* items, uint32_t count);
