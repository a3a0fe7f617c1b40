// The overlay pages: a fixed set of pages (caption bars, message boxes, the
// result page and the list pages) that screens open by flag and that run in
// two fixed per-frame lists after the top screen state. The first half of
// each list runs only while no in-game menu holds a song; the second once
// the pages are set up. Main thread only.
#pragma once
#include <cstdint>

#include "ui/panels/anchored_rect.h"
#include "ui/text/fonts.h"

// Bits of g_fe_page_mode.
enum : uint8_t {
  kFePagePrimary = 1u << 0,  // no in-game menu holds a song
  kFePagesSetUp = 1u << 1,
  // Caption bar 0 keeps running while an in-game menu holds the song: the
  // song-over menu shows its completion and coaching line there.
  kFePageHeldCaption = 1u << 2,
};
extern uint8_t g_fe_page_mode;

// Once, when the boot records are bound: mode 3, bars, boxes and pages reset.
void fe_pages_setup();
void fe_pages_update();
void fe_pages_draw();
// Empties the four cover boxes and adds the open pages' panels to them.
void fe_pages_build_cover();
// Widens cover box `box` (0-3) to take in `rect`; other boxes: nothing.
void fe_cover_add(int32_t box, const AnchoredRect& rect);
// The module's update: bit 0 follows the song-held flag before the top state
// runs, and is set again afterwards when the song is no longer held.
void fe_pages_mode_before_top();
void fe_pages_mode_after_top();
// Whether caption bar 0 runs while a song is held (the song-over menu asks
// for it while it shows; cleared when it leaves).
void fe_pages_keep_held_caption(bool keep);

// The size a text draws at to fit the rect: from `size`, times `factor`
// (never below 4) while it does not fit. A factor that would not shrink
// stops at once.
float fe_fit_text_size(const char* text, uint32_t length, const AnchoredRect& rect, TextParams params, float size,
                       float factor);

// One entry of the lists, by name; tests follow the order through a trace.
using FePagesTraceFn = void (*)(const char* entry, bool drawing);
void fe_pages_set_trace(FePagesTraceFn trace);
