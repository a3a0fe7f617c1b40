#include "frontend/module/saved_settings.h"

#include <cstring>

#include "input/saved_controls.h"
#include "play/ship/streaming.h"
#include "render/view/ui_viewport.h"

uint8_t g_fe_volume_settings[2];
uint8_t g_fe_saved_progress[kSaveFrontEndCopySize];
uint32_t g_fe_session_counter;
uint8_t g_fe_defer_viewport_margins;

// The audio groups arrive with the audio layer; until then the volumes are
// only kept.
void fe_apply_volume_settings() {}

void fe_take_saved_volumes(const uint8_t volumes[2]) {
  g_fe_volume_settings[0] = volumes[0];
  g_fe_volume_settings[1] = volumes[1];
  fe_apply_volume_settings();
}

void fe_take_saved_game(const SaveRecord& live) {
  std::memcpy(g_fe_saved_progress, reinterpret_cast<const uint8_t*>(&live) + kSaveFrontEndCopyOffset,
              kSaveFrontEndCopySize);
  g_fe_session_counter = live.session_word + 1;
}

void fe_take_loaded_game(const SaveRecord& live) {
  play_enable_ship_streaming();
  fe_take_saved_game(live);
  inp_take_saved_controls(live.controls);
  if (!g_fe_defer_viewport_margins) gfx_apply_saved_margins(live);
}
