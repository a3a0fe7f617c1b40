// What the renderer's start-up and frame use of the text and interface
// engine: the screen metrics, font slots, and the icon and material tables.
// Main thread only.
#pragma once
#include <cstdint>

#include "ui/panels/anchored_rect.h"
#include "ui/text/icon_table.h"

// Clears the font slots and registers the text draw family.
void text_init_renderer();

// Starts the text engine: text variables, the screen metrics, the renderer
// and the icon and material tables (with the built-in materials), in that
// order. The image capacity is the renderer's; the material table keeps
// its own sizes.
void text_start_engine(float height, float width, float aspect, uint32_t image_capacity);

// Lets go of the variable tables and font slots the start took from the
// arena, before that arena scope ends (a renderer started again later).
void text_stop_engine();

struct GfxTextHooks;
// The hooks to install with gfx_set_text_hooks.
extern const GfxTextHooks kTextRenderHooks;
