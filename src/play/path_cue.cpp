/*
 * Pushes one fixed cue at a point and row, ignoring a null set.
 */
#include "play/path_cue.h"

namespace {
constexpr uint32_t kCuePathArrives = 70;
}  // namespace

void play_push_path_cue(CueSet* cues, const CuePoint& point, float row) {
  if (cues) snd_cue_push_at(cues, kCuePathArrives, point, row, 1.0f);
}
