/*
 * Each call first resolves its handle or tests the pool, then sets fields or copies placements
 * out; drawing is left to the panels' own update.
 */
#include "ui/panels/menu.h"

#include "ui/panels/text_panel.h"

void text_panel_set_focused(GenHandle handle) {
  if (TextPanel* panel = text_panel_resolve(handle)) panel->focused = 1;
}

void text_panel_set_dim(GenHandle handle, bool dim) {
  TextPanel* panel = text_panel_resolve(handle);
  if (!panel) return;
  const uint8_t want = dim ? 1 : 0;
  // One line that differs is enough to mark them all for redraw; with none, nothing is touched.
  for (const TextPanelLine& line : panel->lines)
    if (line.dim != want) return text_panel_set_lines_dim(want, panel);
}

void text_panels_set_clock(float seconds) {
  if (g_text_panels) g_text_panels->clock = seconds;
}

void text_panels_set_close_variant(uint8_t variant) {
  // A variant outside 2..4 is ignored and the last one stays.
  if (g_text_panels && variant >= 2 && variant <= 4) g_text_panels->close_variant = variant;
}

uint32_t text_panel_part_frames(GenHandle handle, Mat34 out[kTextPanelMaxParts]) {
  const TextPanel* panel = text_panel_resolve(handle);
  if (!panel) return 0;
  const uint32_t parts = kTextPanelKinds[panel->kind].parts;
  const uint32_t count = parts < kTextPanelMaxParts ? parts : kTextPanelMaxParts;
  for (uint32_t i = 0; i < count; ++i) out[i] = panel->part_placement[i];
  return count;
}
