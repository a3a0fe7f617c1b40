/*
 * Starts and stops the text engine, and offers the renderer its start and screen-size routines as
 * a hook table.
 */
#include "ui/text/engine.h"

#include "render/view/ui_viewport.h"
#include "ui/text/fonts.h"
#include "ui/text/draw.h"
#include "ui/text/variables.h"

void text_init_renderer() {
  text_clear_font_slots();
  text_register_text_class();
}

void text_start_engine(float height, float width, float aspect, uint32_t) {
  text_init_variables();
  // Width goes first here, though this function receives height first; both are floats, so a swap
  // would compile unnoticed.
  text_set_screen_size(width, height, 0, 0, aspect);
  text_init_renderer();
  text_init_icon_table();
  text_init_material_table(kTextMaterialConfig);
  text_reset_icon_table();
  text_reset_material_table();
  text_add_builtin_images();
}

void text_stop_engine() {
  text_reset_variables();
  text_clear_font_slots();
}

const GfxTextHooks kTextRenderHooks = {text_start_engine, text_set_screen_size};
