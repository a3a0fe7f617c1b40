// The start-up loading screen: while the start-up package streams it stands
// in for the flows and decides when the package may be finished (hook 5
// holds it back; only this screen lets it go). The slideshow it shows
// through the picture viewer arrives with the viewer; until then the
// screen releases the package as soon as it has streamed. Main thread only.
#pragma once
#include <cstdint>

enum : uint8_t {
  kLoadingShowing = 0,
  kLoadingReleasing = 1,
  kLoadingReleased = 2,
};
extern uint8_t g_loading_state;

// Hook 5: builds the slideshow and posts it to the viewer; state 0.
void fe_loading_screen_setup();
// True while the start-up package is streaming (archive mode 3): the update
// hook stops after it then. A failed package is reported and ends the game.
bool fe_loading_screen_update();
// True while the loading screen draws in place of the flows.
bool fe_loading_screen_draw();

// The picture viewer's part, until the viewer lands: the slideshow and the
// viewer's content.
bool fe_slideshow_running();
bool fe_viewer_busy();
void fe_update_viewer();
void fe_close_viewer_images();
