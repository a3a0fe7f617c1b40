// The visual option toggles: an overlay page of nine options, each on or
// off, that the saved progress makes available one by one. Available
// options are listed first and can be toggled; locked ones follow under
// their own heading. Each option shows a preview picture and a description.
// Leaving writes the saved game when the word changed. Main thread only.
#pragma once
#include <cstdint>

#include "frontend/pages/preview_set.h"
#include "frontend/pages/selector.h"
#include "frontend/pages/utils.h"

constexpr int32_t kFeToggleOptions = 9;

struct FeTogglesPage {
  FePage page;
  FeSelector selector;
  uint32_t available;   // bit n: option n may be toggled
  uint32_t remembered;  // the options word at opening
  uint8_t done;
  uint8_t available_count;
  uint8_t rows[kFeToggleOptions];  // option numbers: available ones, then locked ones
  FePreviewSet preview;
  FePreviewFade fade;
};
extern FeTogglesPage g_fe_toggles;

// The option rows' strings: name and description by option number.
extern const uint16_t kFeToggleNames[kFeToggleOptions];
extern const uint16_t kFeToggleDescriptions[kFeToggleOptions];

void fe_toggles_open();
void fe_toggles_update();
void fe_toggles_draw();
// A row below the available count flips its option (accept sound);
// another plays the back sound and changes nothing.
void fe_toggles_toggle(int32_t row);
// Back sound; the saved game is written when the word changed; done.
void fe_toggles_leave();
// The page's empty state (the pages' set-up).
void fe_toggles_reset();
