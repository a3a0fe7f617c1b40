/*
 * Pushes the path's arrival cue; a null set is skipped.
 */
#include "play/level/path_cue.h"

#include "generated/content_ids.h"

void play_push_path_cue(CueSet* cues, const CuePoint& point, float row) {
  if (cues) snd_cue_push_at(cues, kCuePathArrives, point, row, 1.0f);
}
