// The play layer's view of the built-in songs: the song tables and the
// judging constants that go with them. Read-only; any thread.
#pragma once
#include <cstdint>

#include "data_tables/play/song_tables.h"

// Half-widths of the judging window in seconds, by difficulty.
extern const float kJudgeWindows[kDifficulties];
