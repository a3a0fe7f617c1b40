/*
 * Advances the HUD's frame counter, which wraps after 255, then calls the draw steps in a fixed
 * order.
 */
#include "frontend/hud_draw.h"

#include "frontend/hud_state.h"

void hud_draw() {
  ++g_hud.frame_counter;
  hud_draw_widgets();
  hud_draw_gauges();
  hud_draw_element_models();
  hud_build_led_boards();
}

void hud_draw_widgets() {}
void hud_draw_gauges() {}
void hud_draw_element_models() {}
void hud_build_led_boards() {}
