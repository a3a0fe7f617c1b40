/*
 * Keeps the screen metrics that text layout reads, in a virtual space 720 units high, and hands
 * the renderer its start-up and screen-size functions as hooks. Start-up sets the variables before
 * anything else.
 */
#include "ui/text_engine.h"

#include "render/ui_viewport.h"
#include "ui/text_variables.h"

TextScreen g_text_screen;

void text_set_screen_size(float height, float offset_y, float width, float offset_x, float aspect) {
  TextScreen& s = g_text_screen;
  s.height = height;
  s.offset_y = offset_y;
  s.width = width;
  s.offset_x = offset_x;
  s.aspect = aspect;
  s.virtual_height = 720.0f;
  // Width follows the pixel ratio: 1920 by 1080 gives 720 * 1920 / 1080 = 1280. A zero height
  // gives 0 instead of a division by zero.
  s.virtual_width = height > 0.0f ? 720.0f * width / height : 0.0f;
}

// The text renderer, its layout cache and its images are not built yet.
void text_init_renderer() {}
void text_init_layout_cache() {}
void text_reset_layout_cache() {}
void text_init_image_table(const TextImageTableConfig&) {}
void text_reset_image_table() {}
void text_add_builtin_images() {}

void text_start_engine(float height, float width, float aspect, uint32_t image_capacity) {
  text_init_variables();
  text_set_screen_size(height, 0.0f, width, 0.0f, aspect);
  text_init_renderer();
  text_init_layout_cache();
  text_init_image_table(TextImageTableConfig{image_capacity});
  text_reset_layout_cache();
  text_reset_image_table();
  text_add_builtin_images();
}

const GfxTextHooks g_text_render_hooks = {text_start_engine, text_set_screen_size};
