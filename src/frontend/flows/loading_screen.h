// The start-up loading screen: while the start-up package streams it stands
// in for the flows and decides when the package may be finished (on_chunks_planned
// holds it back; only this screen lets it go, once the package has streamed
// and the viewer's slideshow has ended). Main thread only.
#pragma once
#include <cstdint>

#include "frontend/pages/viewer.h"

enum : uint8_t {
  kLoadingShowing = 0,
  kLoadingReleasing = 1,
  kLoadingReleased = 2,
};
extern uint8_t g_loading_state;

// Hook 5: builds the slideshow and posts it to the viewer; state 0.
void fe_loading_screen_setup();
// True while the start-up package is streaming (archive mode 3): the update
// hook stops after it then. Until the package is let go it steps the
// overlay pages (the picture viewer among them); on letting it go it clears
// the start-up mark and applies the margins a load asked for. A failed
// package is reported and ends the game.
bool fe_loading_screen_update();
// Hook 8, once the start-up package is in: the game cannot go on without a
// readable row of its record, its strings, its fonts and their glyph data,
// and its sound slots. When one of them has none (its table lost or every
// row refused), the archive's message names its type and the game ends
// with exit code 1. False then.
bool fe_check_needed_tables();
// True while the loading screen draws in place of the flows: a black clear
// and, until the package is let go, the overlay pages.
bool fe_loading_screen_draw();
// The program ends during loading: the viewer's pictures are closed before
// the loader stops; state 2.
void fe_loading_screen_shutdown();
