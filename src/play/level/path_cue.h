// The path stage's one song-time sound: its object's arrival.
#pragma once
#include "audio/sounds/cue_set.h"

// Pushes the arrival cue at `point`, timed at `row`.
void play_push_path_cue(CueSet* cues, const CuePoint& point, float row);
