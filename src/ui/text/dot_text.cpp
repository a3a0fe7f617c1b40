/*
 * Lays out a plain string in the dot font through the general glyph preparation, then copies the
 * resulting boxes into the display's own glyph type and hands over the font page. The boxes are
 * scratch memory in an arena scope.
 */
#include "ui/text/dot_text.h"

#include "core/memory/arena.h"
#include "data/database/asset_database.h"
#include "ui/text/font_component.h"
#include "ui/text/measure.h"

uint32_t text_layout_dot_glyphs(const char* text, uint32_t length, int32_t offset, uint32_t columns, uint32_t rows,
                                DotGlyph* out, uint32_t capacity, DotFontBitmap* font) {
  if (!text || !out || !font || capacity == 0) return 0;
  FontBitPage page;
  if (!text_font_bit_page(&g_global_db, kDotTextFontSlot, 0, 0, &page) || !page.bitmap) return 0;
  ArenaScope scope;
  auto* boxes = static_cast<GlyphBox*>(arena_alloc(sizeof(GlyphBox) * capacity, 4));
  if (!boxes) return 0;
  // Limits the unsigned grid size to 0x7FFF before it becomes a signed clip edge.
  const int32_t right = columns > 0x7FFF ? 0x7FFF : int32_t(columns), bottom = rows > 0x7FFF ? 0x7FFF : int32_t(rows);
  const GlyphBoxRequest request{boxes, capacity, text, uint8_t(kDotTextFontSlot), 0, 0, offset, {0, 0, right, bottom}, 0};
  // The call returns the end of the boxes it wrote.
  const uint32_t count = uint32_t(text_prepare_glyphs(length, request) - boxes);
  for (uint32_t i = 0; i < count; ++i)
    out[i] = DotGlyph{boxes[i].x, boxes[i].y, boxes[i].atlas_x, boxes[i].atlas_y, boxes[i].width, boxes[i].height};
  *font = DotFontBitmap{page.bitmap, page.width, page.height, page.pitch};
  return count;
}
