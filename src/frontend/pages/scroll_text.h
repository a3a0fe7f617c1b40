// The scrolling credits text: an overlay page that rolls a markup text up
// a centred band and then shows a "continue" line; back leaves at any time.
// A compact form shows only the "continue" line in a small box at the
// band's bottom and takes no input. The credits sequence hands it its text.
// Main thread only.
#pragma once
#include <cstdint>

#include "frontend/pages/utils.h"

struct FeScrollTextPage {
  FePage page;
  float scroll;  // units the text has risen
  uint8_t done;
  uint8_t compact;
  AnchoredRect compact_box;
  const char* text;
  uint32_t length;
};
extern FeScrollTextPage g_fe_scroll_text;

// The text the page rolls (kept by the caller while the page shows); null
// rolls a short built-in line.
void fe_scroll_text_set(const char* text, uint32_t length);
void fe_scroll_text_open(bool compact);
void fe_scroll_text_update();
void fe_scroll_text_draw();
// The "continue" line (string 495) with its top at `top`, in the rect's width.
void fe_scroll_text_continue(const AnchoredRect& rect, float top, const UiPanelFrame& frame, int32_t layer,
                             const AnchoredRect& clip);
