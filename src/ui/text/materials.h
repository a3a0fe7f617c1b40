// Pictures inside texts: the texture of an inline image, its size by the
// measure keyword, and the material routines that draw pictures (the
// default one queues a textured quad, clipped or turned, with its drop
// shadow; the invisible one keeps the space and draws nothing). Main thread
// only; quads live in the frame's draw-record region.
#pragma once
#include <cstdint>

#include "render/draw/records.h"
#include "ui/text/icon_table.h"

// ProShade's textured screen pair draws picture quads (vertex format 5):
// the draw's callback sets the identity transform in vs_c[0-3], a white
// instance colour in vs_c[9] and the picture's colour in ps_c[0].
constexpr uint32_t kTextPicturePair = 26;
constexpr uint32_t kTextPictureFormat = 5;
// Blend word bit 12: pictures (and glyphs) draw with the effect variant.
constexpr uint16_t kTextEffectBlendBit = 0x1000;

// What a material routine needs of the text it draws in.
struct TextMaterialState {
  DrawLayer* layer;
  uint8_t order;           // the picture's; its shadow one lower
  float clip[4];           // NDC {left, top, right, bottom}, top above bottom
  uint32_t colour;         // colour words: bytes r, g, b, alpha from the low end
  uint32_t shadow_colour;
  float shadow_offset[2];  // in picture widths and heights, y down
  bool shadow;             // the drop shadow is on and the caller allows it
  float width, height;     // the picture's size (virtual units)
  uint32_t effect = 0;     // the text's effect word: its colour scale applies
};

// The texture-table id of an inline image: by number when the id holds a
// texture, else by its 64-bit asset key; -1 when none.
int32_t text_find_image_texture(uint64_t number_or_key, bool by_number);
// The picture size (w, h) by the measure keyword, with s the text size and
// d the virtual units per texel; (s, s) for a missing or empty texture.
void text_measure_image(float* weights, float* values, int32_t texture, uint8_t measure, float size, float pixel_scale);

// The colour word's r, g and b bytes times the scale (clamped), alpha kept.
uint32_t text_scale_colour(uint32_t colour, float scale);

void text_default_material(const TextMaterialState& state, const TextImageBlock& block, uint16_t blend, int32_t texture,
                           float x_value, float y_value);
void text_invisible_material(const TextMaterialState& state, const TextImageBlock& block, uint16_t blend,
                             int32_t texture, float x_value, float y_value);

// The quad the default routine queues (exposed for tests): NDC corners
// left-top, right-top, right-bottom, left-bottom and their texture
// coordinates. False when it lies wholly outside the clip rect.
struct TextPictureQuad {
  float corners[4][2];
  float uv[4][2];
};
bool text_picture_quad(TextPictureQuad* out, const TextMaterialState& state, const TextImageBlock& block, float x_value,
                       float y_value);
