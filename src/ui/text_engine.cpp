#include "ui/text_engine.h"

TextScreen g_text_screen;

void text_set_screen_size(float height, float offset_y, float width, float offset_x, float aspect) {
  TextScreen& s = g_text_screen;
  s.height = height;
  s.offset_y = offset_y;
  s.width = width;
  s.offset_x = offset_x;
  s.aspect = aspect;
  s.virtual_height = 720.0f;
  s.virtual_width = height > 0.0f ? 720.0f * width / height : 0.0f;
}

// The text renderer, its layout cache and its images are not built yet.
void text_init_renderer() {}
void text_init_layout_cache() {}
void text_reset_layout_cache() {}
void text_init_image_table(const TextImageTableConfig&) {}
void text_reset_image_table() {}
void text_add_builtin_images() {}
