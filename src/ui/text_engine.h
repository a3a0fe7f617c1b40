// What the renderer's start-up and frame use of the text and interface
// engine: the screen metrics, font slots, and the icon and material tables.
// Main thread only.
#pragma once
#include <cstdint>

#include "ui/anchored_rect.h"

// The material table's size, from the renderer's configuration.
struct TextImageTableConfig {
  uint32_t capacity;
};

// Clears the font slots and registers the text draw family.
void text_init_renderer();
void text_init_icon_table();
void text_reset_icon_table();
void text_init_material_table(const TextImageTableConfig& config);
void text_reset_material_table();

// Starts the text engine: text variables, the screen metrics, the renderer
// and the icon and material tables, in that order.
void text_start_engine(float height, float width, float aspect, uint32_t image_capacity);

struct GfxTextHooks;
// The hooks to install with gfx_set_text_hooks.
extern const GfxTextHooks g_text_render_hooks;
