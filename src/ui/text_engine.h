// What the renderer's start-up and frame use of the text and interface
// engine: its virtual screen, font slots, layout cache and inline images.
// Main thread only.
#pragma once
#include <cstdint>

// The interface's virtual screen: 720 units high, as wide as the drawable
// area's aspect makes it.
struct TextScreen {
  float height;  // drawable pixels
  float offset_y;
  float width;
  float offset_x;
  float aspect;
  float virtual_height;  // 720
  float virtual_width;   // 720 x width / height
};
extern TextScreen g_text_screen;

// The image table's size, from the renderer's configuration.
struct TextImageTableConfig {
  uint32_t capacity;
};

void text_set_screen_size(float height, float offset_y, float width, float offset_x, float aspect);
// Clears the font slots and registers the text draw family.
void text_init_renderer();
void text_init_layout_cache();
void text_reset_layout_cache();
void text_init_image_table(const TextImageTableConfig& config);
void text_reset_image_table();
// Enters the two built-in inline images.
void text_add_builtin_images();

// Starts the text engine: text variables, the virtual screen, the renderer,
// the layout cache and the inline images, in that order.
void text_start_engine(float height, float width, float aspect, uint32_t image_capacity);

struct GfxTextHooks;
// The hooks to install with gfx_set_text_hooks.
extern const GfxTextHooks g_text_render_hooks;
