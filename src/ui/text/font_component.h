// The font slots' component (record type 26): its activation binds the
// project's fonts from their font records into the text engine's slots.
// The font records' owner lists what a font needs loaded with it (its glyph
// data and pages), and the start-up marking brings the five fonts into the
// start-up package. Main thread only.
#pragma once
#include <cstdint>

#include "data/database/record_types.h"

struct AdbTableRef;
struct AdbTableRecord;
struct AssetDatabase;

// Binds the type-26 table's rows to the font slots: a row whose key's low
// word is one of the five font keys, whose glyph data passes the check and
// whose pages all resolve (texture references with a texture, or 1-bit
// images that cover the atlas) fills its slot and its rows' page words;
// any other row is passed over and its slot stays as it was.
void text_bind_font_assets(const AdbTableRef& table, AssetDatabase* db);
// The table bound last (null before any).
extern const AdbTableRecord* g_text_font_table;
// Slots bound by the last binding, bit n for slot n.
extern uint32_t g_text_fonts_bound;

// Gives the font records named by the five font keys, and everything they
// reference, load mask 0x7FFFFFF (every package) in the mask arrays
// (a LoadMaskArrays). Called while the game module marks its preloads.
void text_mark_font_assets(void* masks);

// The text engine's hooks for the glyph data (type 25: its attach holds a
// row to its offsets) and the font records (type 26: their reference pair
// A). App makes it their owner before the record types register.
extern const RecordTypeOwner kFontRecordOwners[2];

// The textures of a slot's 1-bit pages: a binding of the slot makes one per
// page (its atlas, one byte a texel, 0 or 255, sampled by texel), in the
// page word before the page's row handle; a rebinding of the slot and the
// game's end free them and clear their page words. Without a device the
// pages get no texture.
void text_release_font_pages(uint32_t slot);
// Every slot's.
void text_release_font_textures();
// Page textures alive.
uint32_t text_font_page_texture_count();

// A 1-bit page of a font slot (page kind 1): its image descriptor, bitmap
// and size; the bitmap holds height rows of pitch bytes.
struct FontBitPage {
  const uint8_t* image;
  const uint8_t* bitmap;
  uint32_t width, height, pitch;
};
// The page of a slot's size row, from the database the slot was bound
// from. False for a slot of page kind 0, a row or page it does not have,
// or an image that no longer checks.
bool text_font_bit_page(const AssetDatabase* db, uint32_t slot, uint32_t row, uint32_t page, FontBitPage* out);

struct ComponentSlot;
// Constructor of the font slots' component.
void text_component_font_slots(ComponentSlot* slot);
