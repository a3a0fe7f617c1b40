// The level's cue set: the stage's song-time sounds and the sounds gameplay
// plays live, heard again whichever way the song runs.
#include <cmath>

#include "audio/sounds/cue_set.h"
#include "play/level/seams.h"
#include "play/level/player_level.h"
#include "play/song/play.h"

namespace {

float cue_rows_per_second(const LevelDescriptor* descriptor) {
  return descriptor && descriptor->song && descriptor->song->rows_per_second > 0.0f ? descriptor->song->rows_per_second : 1.0f;
}

// The variation a pitch chooses; none below 0.
uint8_t cue_sequence_of(float pitch) {
  if (!(pitch >= 0.0f)) return 255;
  return uint8_t(std::fmin(254.0f, std::nearbyint(pitch)));
}

}  // namespace

void play_start_cues(PlayerLevel* level, const LevelDescriptor* descriptor) {
  snd_init_cue_set(&level->cues, 0, cue_rows_per_second(descriptor), kCueLevelLiveCapacity);
  level->saved_cue_count = 0;
}

void play_finish_cues(PlayerLevel* level) {
  if (level->cues.staging) snd_cue_list_rebuild(&level->cues);
}

void play_reset_cues(PlayerLevel* level) { snd_cue_set_stop(&level->cues); }

void play_update_cues(PlayerLevel* level, float rows, bool reversed) {
  level->cues.audio_offset = g_play.options.calibration;
  snd_cue_set_update(&level->cues, reversed, rows);
}

void play_push_cue(PlayerLevel* level, int32_t cue, float pitch, ScreenPoint position) {
  if (cue < 0) return;
  snd_cue_play_at(&level->cues, CuePoint{position.x, position.y, 0.0f}, uint32_t(cue), 1.0f, cue_sequence_of(pitch));
}
