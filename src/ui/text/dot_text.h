// The dot-matrix displays' text: plain strings laid out in the LED bold
// font (slot 5) with its 1-bit page, for the environment's dot grids.
// Main thread only.
#pragma once
#include <cstdint>

#include "env/display/dot_grid.h"

constexpr uint32_t kDotTextFontSlot = 5;

// Left aligned, the line's top `offset` cells down, clipped to the grid;
// at most `capacity` glyphs and the font's bitmap (row 0, page 0). 0 and
// the bitmap untouched when the slot has no 1-bit page that checks.
uint32_t text_layout_dot_glyphs(const char* text, uint32_t length, int32_t offset, uint32_t columns, uint32_t rows,
                                DotGlyph* out, uint32_t capacity, DotFontBitmap* font);
