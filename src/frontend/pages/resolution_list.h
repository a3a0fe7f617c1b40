// The display-resolution list: an overlay page listing the desktop's own
// mode and then every display mode the renderer found, the recommended one
// marked. Choosing a row switches the mode (through the renderer's reset
// path) and closes the page; back closes it unchanged. Main thread only.
#pragma once
#include <cstdint>

#include "frontend/pages/selector.h"
#include "frontend/pages/utils.h"

struct FeResolutionPage {
  FePage page;
  FeScrollSelector selector;
  uint8_t done;
  uint8_t apply_defaults;  // the first-start form: adapter defaults go with the mode
  uint8_t recommended_cached;
  int32_t recommended;  // display mode index, -1 none
};
extern FeResolutionPage g_fe_resolution;

// Opens the page on row 0; the first-start form applies the adapter's
// defaults for the chosen mode's size.
void fe_resolution_open(bool apply_defaults);
// Selects a row (0 the desktop, n mode n - 1), held to the list.
void fe_resolution_select(int32_t row);
void fe_resolution_close();
void fe_resolution_update();
// The display mode marked as recommended (-1 none): the adapter's default
// size, chosen once and kept for later openings.
int32_t fe_resolution_recommended();
void fe_resolution_draw();
// Switches to the row's mode (row 0: the desktop's), plays the accept
// sound and reports done.
void fe_resolution_apply(int32_t row);
// Forgets the cached recommendation (tests).
void fe_resolution_reset();
