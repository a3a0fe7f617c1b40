// Markup text that belongs to a panel: expanded, compiled, laid out in a
// rect or at a point and queued above the panel's body on its UI layer,
// fading with the panel's UiPanelFrame (and glowing on the overlay when the
// panel's style glows). The bump arena is as it was after every call. Main
// thread only.
#pragma once
#include <cstdint>

#include "ui/fonts.h"
#include "ui/text_layout.h"
#include "ui/ui_panel.h"

// Queues laid-out lines; nothing when the frame's third fade is below 1/510.
// Returns the sort layer of the main runs (0 when nothing was queued).
uint8_t ui_queue_panel_text(const UiPanelFrame& frame, int32_t ui_layer, const TextParams& params, const char* text,
                            const AnchoredRect& rect, const AnchoredRect& clip, const TextLine* lines,
                            uint32_t line_count, float text_height, const uint8_t* program, uint32_t program_size);
// Laid out at the rect's width; returns the text's height.
float ui_draw_text_in_rect(uint32_t length, const char* text, const AnchoredRect& rect, const UiPanelFrame& frame,
                           int32_t ui_layer, const TextParams& params, const AnchoredRect& clip);
// Laid out at `width` and placed at the point by the placement byte: with
// top alignment the point is the first baseline, with bottom the last.
float ui_draw_text_args(uint32_t length, const char* text, const UiPanelFrame& frame, int32_t ui_layer,
                        const TextParams& params, const AnchoredPoint& point, float width, const AnchoredRect& clip);
// Laid out at 1280 units; the widest visible line goes to `out_widest`.
float ui_draw_text_measured(uint32_t length, const char* text, float* out_widest, const UiPanelFrame& frame,
                            int32_t ui_layer, const TextParams& params, const AnchoredPoint& point,
                            const AnchoredRect& clip);
