// The ending's level: a built-in level with a silent, empty chart whose song
// flags ask for the ending's script. The play takes it for play kind 4 and
// shows it in the world of the song it was chosen over. Any thread (constant).
#pragma once
#include "data_tables/play/song_tables.h"

extern const SongInfo kEndingSong;
extern const LevelDescriptor kEndingLevel;
