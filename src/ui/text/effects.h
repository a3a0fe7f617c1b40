// Text effect descriptors: what the effect word of a text names (its low 16
// bits: 1-based place in this table). An effect scales the text colour and,
// in the effect passes, lays a scrolling, turning pattern texture over the
// glyphs. Main thread only.
#pragma once
#include <cstdint>

struct TextEffectBlock;

struct TextEffectDescriptor {
  float colour_scale;       // scales the text colour (glyphs and pictures)
  int32_t pattern_texture;  // texture-table id; -1: none
  float rotation_rate[2];   // radians per second
  float scroll_rate[2];     // pattern widths per second (u, v)
  float scroll_base[2];     // phase offsets
  float gradient[2][4];     // colours (r, g, b, a) at the pattern's two ends
};

constexpr uint32_t kTextEffectCapacity = 32;

// Enters a descriptor; returns its effect word (1..32), 0 when the table is full.
uint32_t text_register_effect(const TextEffectDescriptor& descriptor);
// The descriptor of an effect word (its low 16 bits), null for 0 or a word
// naming no descriptor.
const TextEffectDescriptor* text_effect(uint32_t word);
void text_reset_effects();

// The clock the effect phases run on, in seconds; the frame loop advances
// it by each frame's time (a negative or non-finite step counts as 0).
void text_set_effect_time(float seconds);
float text_effect_time();
void text_advance_effect_time(float dt);

// The effect passes' pixel constants c19-c30 for a descriptor at time t:
// c19 the colour scale (rgb) and 1; c20 (pattern weight, scroll phase u,
// scroll phase v, 0); c21 the sines and cosines of the two rotation phases;
// c22-c23 the gradient's ends (rgb and the strength it blends in with);
// c24.x is 1 only while a picture draws with the effect. Scroll phases are rate x t + base minus its
// floor; rotation phases rate x t wrapped to [-pi, pi].
void text_fill_effect_block(TextEffectBlock* block, const TextEffectDescriptor& descriptor, float time);

// The effect pattern's mapping from glyph-vertex positions (eighth pixels,
// y up) to pattern space: one pattern square per text size `size_eighths`,
// its top-left corner one text size above the pen (x, baseline y), so that
// the square covers the line's glyphs; v grows downwards. Vertex c33.
void text_effect_pattern_mapping(float out[4], int32_t origin_x, int32_t origin_y, float size_eighths);
