// Where the song is. The song clock sets it once a frame; the level, ship,
// judgement, scoring and drawing of that frame take it as an argument.
#pragma once

struct SongPosition {
  float rows;
  float seconds;  // max(0, rows / rows per second); not clamped in the tutorial song
};
static_assert(sizeof(SongPosition) == 8);
