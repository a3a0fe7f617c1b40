// Glyph runs: the second walk over a laid-out text, line by line, that turns
// what is visible into runs of glyph indices with their baseline positions,
// grouped under one TextRun per stretch of one font, row, style and blend
// state, and linked into the text draw class's list of a draw layer. Main
// thread only; everything lives in the frame's draw-record region.
#pragma once
#include <cstdint>

#include "render/draw/records.h"
#include "ui/panels/anchored_rect.h"
#include "ui/text/fonts.h"

struct TextLine;

// TextRun::features.
enum : uint8_t {
  kRunOutline = 2,
  kRunHalo = 4,
  kRunShadow = 8,
  kRunEffect = 16,
  kRunNoPass = 255,
};

// The text draw class's passes, one shader pair each (text_draw.h). Bitmap
// rows draw in kPassBitmap; distance-field rows by their outline and halo;
// the effect passes add the effect pattern of the run's effect word.
enum TextPass : uint8_t {
  kPassBitmap = 0,
  kPassField = 1,
  kPassFieldShadow = 2,  // the blurred drop shadow of a distance-field run
  kPassFieldOutline = 3,
  kPassFieldOutlineHalo = 4,
  kPassFieldHalo = 5,
  kPassEffectOutline = 6,
  kPassEffectHalo = 7,
  kPassEffectOutlineHalo = 8,
  kPassBitmapEffect = 9,
  kPassFieldEffect = 10,
  kPassFirstEffect = kPassEffectOutline,  // this pass and all after it take an effect block
};

struct TextRun {
  uint8_t font;
  uint8_t row;
  uint8_t main_pass;
  uint8_t shadow_pass;  // kRunNoPass: none
  uint8_t features;     // kRun*: which groups below mean something
  uint8_t style_flags;
  uint16_t blend;
  int32_t vertical_scale;    // glyph scale in 1/2048 of the row's nominal size
  int32_t horizontal_scale;  // the same times the style's scale
  uint32_t colour;
  float outline_width;
  uint32_t outline_colour;
  float halo_width;
  uint32_t halo_colour;
  float shadow_blur, shadow_offset_x, shadow_offset_y;
  uint32_t shadow_colour;
  uint32_t effect;
  // The panel's per-call parameter record (the run parameter block or the
  // glow record; both start with the panel's fade alpha), or null: the
  // draw scales the text's colours, though not its shadow's, by the alpha.
  const float* parameters;
};

// One kept line piece: baseline start in eighth pixels, y up.
struct GlyphEntry {
  int16_t x, y;
  uint16_t count;
  const uint16_t* glyphs;
};

// A turned string's rotation about its pivot (eighth pixels, y up).
struct GlyphTurn {
  float cos_a, sin_a;
  int16_t pivot_x, pivot_y;
  bool turned;  // false: upright, the rest unused
};

struct GlyphBlock {
  DrawRecord header;  // kind 5
  uint16_t entry_count;
  uint16_t blend;
  const TextRun* run;
  int16_t clip[4];
  GlyphTurn turn;
  // entries follow
  GlyphEntry* entries() { return reinterpret_cast<GlyphEntry*>(this + 1); }
  const GlyphEntry* entries() const { return reinterpret_cast<const GlyphEntry*>(this + 1); }
};

// Drawn just before its block (order one lower), from the same glyphs.
struct GlyphShadowNode {
  DrawRecord header;
  uint16_t entry_count;  // with kGlyphShadowMark
  uint16_t blend;        // kGlyphShadowBlend
  const GlyphBlock* block;
};
constexpr uint16_t kGlyphShadowMark = 0x8000;   // in entry_count: the record is a shadow node
constexpr uint16_t kGlyphShadowBlend = 0x091;  // one, inverse source alpha

// The text draw class's registry index, kRunNoPass until it registers (then
// nothing is linked).
extern uint8_t g_text_draw_class;

void text_choose_passes(uint8_t* main_pass, uint8_t* shadow_pass, uint8_t* features, uint8_t row_kind,
                        const TextStyle& style, bool effect_shaders, bool has_effect);
TextRun* text_push_run(uint32_t effect, uint16_t blend, const TextStyle& style, uint8_t font, float size, uint8_t row);
GlyphBlock* text_link_run(const AnchoredRect& clip, DrawLayer* layer, uint8_t order, const GlyphEntry* entries,
                          uint32_t entry_count, const TextRun* run);
void text_build_draw_runs(DrawLayer* layer, uint8_t order, const TextLine* lines, uint32_t line_count,
                          float text_height, const uint8_t* program, uint32_t program_size, const char* text,
                          const AnchoredRect& layout, const AnchoredRect& clip, const TextParams& params,
                          uint32_t effect, const float* parameters = nullptr);
