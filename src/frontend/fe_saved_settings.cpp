#include "frontend/fe_saved_settings.h"

#include <cstring>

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
