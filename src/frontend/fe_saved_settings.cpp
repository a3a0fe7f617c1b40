#include "frontend/fe_saved_settings.h"

uint8_t fe_volume_settings[2];
uint8_t fe_saved_progress[kSaveFrontEndCopySize];
uint32_t fe_session_counter;
uint8_t fe_defer_viewport_margins;

// The audio groups arrive with the audio layer; until then the volumes are
// only kept.
void fe_apply_volume_settings() {}
