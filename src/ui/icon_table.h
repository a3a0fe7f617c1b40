// The text engine's icon table, addressed by index: the pictures that button
// and key glyphs in help texts show. Only the look-up by index exists yet;
// entries are made by the renderer's built-in textures and the icon font.
// Main thread only.
#pragma once
#include <cstdint>

constexpr uint32_t kTextIconIndexed = 201;
constexpr uint32_t kTextIconRecords = kTextIconIndexed + 128;

// Record n's name key, 0 while empty.
extern uint32_t g_text_icon_keys[kTextIconRecords];

// Record n's data, or null when n is 0, n is 329 or more, or the record is empty.
const void* text_entry_by_index(uint32_t n);
