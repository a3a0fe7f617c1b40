// The video latency run's level: a built-in level with a silent, empty
// five-lane chart at one beat a second (four rows a beat), long enough for
// the run's count-in, its thirty tapped beats and the wait for the last tap.
// Any thread (constant).
#pragma once
#include "data_tables/play/song_tables.h"

extern const SongInfo kCalibrationSong;
extern const LevelDescriptor kCalibrationLevel;
