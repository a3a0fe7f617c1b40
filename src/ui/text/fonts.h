// Font slots, text styles and the binding of the project's fonts. A font has
// size rows (one glyph set at several pixel sizes); sixteen slots hold the
// bound fonts, slot 1-5 filled from the five font keys. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ui/panels/anchored_rect.h"

// The drawing style a text starts from. Colour words: r in bits 0-7 ... alpha
// in bits 24-31.
struct TextStyle {
  uint8_t flags;  // kStyle*
  float scale;
  uint32_t colour;
  float outline_width;
  uint32_t outline_colour;
  float halo_width;
  uint32_t halo_colour;
  float shadow_blur;
  float shadow_offset_x;
  float shadow_offset_y;
  uint32_t shadow_colour;
};
// TextStyle::flags. The two row bits override the font's size-row selection;
// a run always carries one of them.
enum : uint8_t {
  kStyleShadow = 1u << 1,      // a drop shadow under the glyphs
  kStyleNativeRows = 1u << 2,  // size rows at their own size
  kStyleScaledRows = 1u << 3,  // size rows scaled to the size asked, glyphs on whole pixels
  kStyleRowBits = kStyleNativeRows | kStyleScaledRows,
};
void text_init_style(TextStyle* style);
// A style as stored in a font record (44 bytes, fields in order, each 4
// bytes wide; flags in the first byte).
constexpr uint32_t kTextStyleBytes = 44;
void text_read_style(TextStyle* style, const uint8_t* bytes);
void text_write_style(const TextStyle& style, uint8_t* bytes);

// The parameters every layout, measuring and drawing call of a text takes.
struct TextParams {
  uint8_t font;
  uint8_t placement;  // bits 0-1 horizontal, 2-3 vertical alignment, 4-5 wrap mode
  uint8_t tab_width;
  uint8_t options;  // kText*
  uint16_t blend;   // kTextBlend*
  AnchoredSpan size;
  TextStyle style;
  uint8_t image_measure;
  float image_factors[4];
  float image_scale[2];
  float image_offset[2];
  float image_uv[4];
  float image_rotate;
  // Turns the whole string, radians counter-clockwise on the screen, about
  // the centre of the rect it is laid out in (its pivot); 0 draws it upright.
  float rotation;
};

// TextParams::options.
enum : uint8_t {
  kTextNoScaledRows = 1u << 0,   // never scale size rows, whatever the font or style says
  kTextNoDashBreak = 1u << 1,    // no line break after '-'
  kTextNoImageShadow = 1u << 2,  // pictures draw without the text's shadow
  kTextNoIconShadow = 1u << 3,   // icons likewise
};

// TextParams::blend and the blend word of a run.
enum : uint16_t {
  kTextBlendMode = 0x3FF,        // the blend code (markup's <blend>)
  kTextBlendBloom = 1u << 10,    // also into the bloom target
  kTextBlendPunch = 1u << 11,    // alpha-tested
  kTextBlendEffects = 1u << 12,  // drawn by the effect passes
};

struct FontSizeRow {
  // Page kind 0: the texture id of each page. Page kind 1: per page the
  // texture id made from its 1-bit image (0: none) and the image's row
  // handle; either way the first word is page 0's texture.
  uint32_t pages[6];
  float inv_width, inv_height;
  float u_scale, v_scale;
  float threshold;
  float inv_ascent;
  float g, inv_g;
  float glyph_scale_unit;
  float k, inv_k;
  uint8_t shift_u, shift_v;
  // Where the row's descriptor lies in the glyph data.
  const uint8_t* descriptor;
};

struct FontSlot {
  const uint8_t* glyph_data;  // null: free
  uint8_t page_kind;
  uint8_t selection_flags;  // kSlotScaledRows
  uint32_t key;
  float ascent_ratio, inv_ascent_ratio, descent_ratio;
  TextStyle style;
  FontSizeRow rows[16];
  uint32_t glyph_data_size;
  uint32_t glyph_count;  // glyph records every row holds (checked at binding)
};
constexpr uint8_t kSlotScaledRows = 1;  // sizes between rows scale the nearest row
constexpr uint32_t kFontSlots = 16;
extern FontSlot g_font_slots[kFontSlots];
extern uint32_t g_font_slots_used;

// The three text scale values: H / 720 / 16, 720 / H, 720 / H / 2048.
struct TextScales {
  float pixel_sixteenths, units_per_pixel, subpixel_unit;
};
extern TextScales g_text_scales;

struct FontKeyEntry {
  uint32_t key;
  int32_t style_source;  // 0 built-in default style, 1 the record's own
  uint32_t scaled;
};
// Slot n + 1's key, style source and selection flag.
extern const FontKeyEntry kFontKeys[5];
struct FontSlotKey {
  uint32_t slot;
  uint32_t key;
};

// True when the glyph data is a well-formed font of `size` bytes: rows
// 1-16, every row reference, descriptor, glyph record reachable from the
// character map, kerning table and atlas rectangle inside the bytes and the
// atlas, at most 3 pages, atlas sides 1-16384, every ascent above 0.
bool text_check_font(const uint8_t* data, size_t size);
// The part of that check made when the glyph data arrives: its row offsets,
// the glyph records the character map reaches under each, and their kerning
// offsets lie inside the bytes.
bool text_font_offsets_hold(const uint8_t* data, size_t size);

void text_register_font(uint32_t slot, uint32_t key, const uint8_t* header, uint8_t page_kind, uint8_t scaled,
                        const TextStyle& style);
void text_compute_font_rows(uint32_t slot);
void text_rescale_fonts();
uint32_t text_find_size_row(uint32_t row_count, const FontSizeRow* first, float size);
uint32_t text_select_size_row(uint32_t slot, float* out_size, float size, bool scaled);
uint32_t text_select_size_row_scaled(uint32_t slot, float* out_size, float size);
uint32_t text_select_size_row_for_span(uint32_t slot, const AnchoredSpan& span, AnchoredSpan* out, bool scaled);
const FontSlotKey* text_find_font_key(const FontSlotKey* first, const FontSlotKey* last, uint32_t key);
int32_t text_find_font_by_key(uint8_t page_kind, uint32_t key);
uint32_t text_string_to_glyphs(const uint8_t* header, const char* text, uint16_t* out, uint32_t length);

// Binds one font record: its name key, glyph data, page kind and own style
// (null: none). Returns the slot, or 0 when the key is none of the five or
// the glyph data fails the check (the slot stays as it was).
uint32_t text_bind_font(uint32_t key, const uint8_t* glyph_data, size_t size, uint8_t page_kind,
                        const uint8_t* own_style);
// Clears every slot (the renderer's start-up).
void text_clear_font_slots();

// Glyph record `glyph` of a slot's row, or null.
const uint8_t* text_glyph_record(const FontSlot& slot, uint32_t row, uint32_t glyph);
// The kerning of glyph `left` before glyph `right` in 1/16 row pixel, 0 when none.
float text_glyph_kerning(const FontSlot& slot, uint32_t row, uint32_t left, uint32_t right);
